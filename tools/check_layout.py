#!/usr/bin/env python3
"""The rules of the source tree's layout; exits 1 naming each file and include that breaks one.

Every folder of src/ is a room with one job. A room uses (includes from) only itself and the
rooms below it; the table ROOMS says which rooms each one may use directly, and what those may
use it may use too. Further rules: src/engine/ holds only rooms, no files; the ground (base) uses
no other room; the GTK and WebKit headers are the shell's alone; tests/unit/ has the folders of
src/.

Usage: check_layout.py [repository folder]
"""
import pathlib
import re
import sys

# Room: the rooms it uses directly. From the top (the executable's entry) down to the ground:
#   shell -> plugins -> {commands, permissions, net}; commands -> {engine, history};
#   in the engine, process -> {setup, models, client, windows_texts}, setup -> patches -> state,
#   models and client -> state, setup, models and client -> net;
#   state, history, net -> {files, text} -> platform -> base;
#   config and assets -> base.
ROOMS = {
    "main": ["shell"],
    "shell": ["plugins", "assets"],
    "plugins": ["commands", "permissions", "net"],
    "commands": ["engine/process", "history"],
    "permissions": ["config"],
    "history": ["files", "text"],
    "engine/process": ["engine/setup", "engine/models", "engine/client", "engine/windows_texts"],
    "engine/setup": ["engine/patches", "net", "config"],
    "engine/models": ["engine/state", "net"],
    "engine/client": ["engine/state", "net"],
    "engine/patches": ["engine/state"],
    "engine/state": ["files", "text"],
    "engine/windows_texts": ["base"],
    "net": ["files", "text"],
    "files": ["platform"],
    "text": ["platform"],
    "config": ["base"],
    "assets": ["base"],
    "platform": ["base"],
    "base": [],
}
GROUND = "base"
# Folders that hold rooms and nothing else.
HALLS = {"engine"}
# Only the shell draws the window.
SHELL_ONLY_HEADERS = ("gtk/", "gdk/", "webkit2/", "jsc/", "glib", "gio/")

SOURCE_SUFFIXES = {".cpp", ".hpp", ".in"}
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ANGLED_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>")


def below(room, seen=()):
    """Every room that room may use, itself left out; fails on a loop in the table."""
    found = set()
    for lower in ROOMS[room]:
        if lower in seen or lower == room:
            raise SystemExit(f"check_layout.py: the table loops at {room} -> {lower}")
        found |= {lower} | below(lower, seen + (room,))
    return found


def room_of(relative):
    """The room a path below src/ (or an include's path) belongs to, or None."""
    if relative == "main.cpp":
        return "main"
    parts = pathlib.PurePosixPath(relative).parts
    for depth in (2, 1):
        if len(parts) > depth and "/".join(parts[:depth]) in ROOMS:
            return "/".join(parts[:depth])
    return None


def check_sources(src, problems):
    for path in sorted(src.rglob("*")):
        relative = path.relative_to(src).as_posix()
        if path.is_dir():
            continue
        if path.name == "CMakeLists.txt":
            continue
        if path.parent.relative_to(src).as_posix() in HALLS:
            problems.append(f"src/{relative}: src/{path.parent.name}/ holds only folders")
            continue
        room = room_of(relative)
        if room is None:
            problems.append(f"src/{relative}: in no room of the table")
            continue
        if path.suffix not in SOURCE_SUFFIXES:
            continue
        allowed = {room} | below(room)
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            where = f"src/{relative}:{number}"
            angled = ANGLED_INCLUDE.match(line)
            if angled and room != "shell" and angled.group(1).startswith(SHELL_ONLY_HEADERS):
                problems.append(f"{where}: includes <{angled.group(1)}>, which only the shell may")
            quoted = QUOTED_INCLUDE.match(line)
            if not quoted:
                continue
            header = quoted.group(1)
            used = room_of(header)
            if used is None:
                problems.append(f'{where}: includes "{header}", which is in no room of the table')
            elif used not in allowed:
                rule = (
                    f"the ground ({GROUND}) uses no other room"
                    if room == GROUND
                    else f"{room} may not use {used}, which is not below it"
                )
                problems.append(f'{where}: includes "{header}": {rule}')


def check_table(src, problems):
    for room in ROOMS:
        if room != "main" and not (src / room).is_dir():
            problems.append(f"tools/check_layout.py: the room {room} is no folder of src/")


def check_unit_tests(unit, problems):
    for path in sorted(p for p in unit.rglob("*") if p.is_dir()):
        relative = path.relative_to(unit).as_posix()
        if relative not in ROOMS and relative not in HALLS:
            problems.append(f"tests/unit/{relative}/: names no folder of src/")
    for path in sorted(p for p in unit.iterdir() if p.is_file()):
        if path.name != "CMakeLists.txt":
            problems.append(f"tests/unit/{path.name}: belongs in the folder of what it tests")


def main():
    repository = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    for room in ROOMS:
        below(room)
    problems = []
    check_table(repository / "src", problems)
    check_sources(repository / "src", problems)
    check_unit_tests(repository / "tests" / "unit", problems)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} break(s) of the layout rules (see tools/check_layout.py)")
        return 1
    print("the layout rules hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
