#!/usr/bin/env python3
"""The rules of the source tree's layout; exits 1 naming each file and include that breaks one.

Every folder of src/ is a room with one job. A room uses (includes from) only itself and the
rooms below it; the table ROOMS says which rooms each one may use directly, and what those may
use it may use too. Further rules: halls (src/engine/, src/plugins/, src/shell/plugins/) hold
only rooms, no files; the ground (base) uses no other room; the GTK, GLib and WebKit headers are
the shell's alone, and only the shell's rooms use the shell; tests/unit/ has the folders of src/.

Usage: check_layout.py [repository folder]
"""
import pathlib
import re
import sys

# Room: the rooms it uses directly. From the top (the executable's entry) down to the ground:
#   the shell's start-up (shell) -> the plug-ins' GTK side (shell/plugins/*), the window's
#   application handle (shell/events), the window (shell/window), the start-up context (startup),
#   the commands;
#   shell/plugins/shell -> shell/plugins/opener; every shell/plugins/<name> -> shell/bridge and
#   its plain half plugins/<name>;
#   shell/bridge -> {bridge, window, plugins/common, permissions};
#   shell/events -> events; shell/window -> {window, assets};
#   plugins/<name> -> plugins/common -> commands -> calls, and commands -> {engine, history};
#   bridge -> {calls, config, text};
#   in the engine, process -> {setup, models, client, windows_texts}, setup -> patches -> state,
#   models and client -> state, setup, models and client -> net;
#   state, history, net -> {files, text} -> platform -> base;
#   config, assets, calls and events -> base.
# The shell's rooms (shell and shell/...) are the only ones that need the toolkit; each of them
# keeps its plain logic in the room of the same name outside the shell (shell/window -> window).
ROOMS = {
    "main": ["shell"],
    "shell": [
        "shell/plugins/dialog",
        "shell/plugins/event",
        "shell/plugins/fs",
        "shell/plugins/http",
        "shell/plugins/shell",
        "shell/events",
        "shell/window",
        "startup",
        "commands",
    ],
    "shell/plugins/dialog": ["shell/bridge", "plugins/dialog"],
    "shell/plugins/event": ["shell/bridge", "plugins/event", "events"],
    "shell/plugins/fs": ["shell/bridge"],
    "shell/plugins/http": ["shell/bridge", "plugins/http"],
    "shell/plugins/shell": ["shell/plugins/opener"],
    "shell/plugins/opener": ["shell/bridge", "plugins/opener"],
    "shell/bridge": ["bridge", "window", "plugins/common", "permissions"],
    "shell/events": ["events", "platform"],
    "shell/window": ["window", "assets"],
    "startup": ["assets", "permissions"],
    "plugins/dialog": ["plugins/common"],
    "plugins/event": ["plugins/common"],
    "plugins/http": ["plugins/common", "permissions", "net"],
    "plugins/opener": ["plugins/common"],
    "plugins/common": ["commands", "calls"],
    "commands": ["calls", "engine/process", "history"],
    "bridge": ["calls", "config", "text"],
    "window": ["config"],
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
    "calls": ["base"],
    "events": ["base"],
    "platform": ["base"],
    "base": [],
}
GROUND = "base"
# Folders that hold rooms and nothing else.
HALLS = {"engine", "plugins", "shell/plugins"}
# Only the shell draws the window.
SHELL = "shell"
SHELL_ONLY_HEADERS = ("gtk/", "gdk/", "gdk-pixbuf/", "webkit2/", "jsc/", "glib", "gio/")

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
    for depth in (3, 2, 1):
        if len(parts) > depth and "/".join(parts[:depth]) in ROOMS:
            return "/".join(parts[:depth])
    return None


def in_shell(room):
    """True for the shell's rooms: shell itself and every room below src/shell/."""
    return room == SHELL or room.startswith(SHELL + "/")


def check_sources(src, problems):
    for path in sorted(src.rglob("*")):
        relative = path.relative_to(src).as_posix()
        if path.is_dir():
            continue
        if path.name == "CMakeLists.txt":
            continue
        folder = path.parent.relative_to(src).as_posix()
        if folder in HALLS:
            problems.append(f"src/{relative}: src/{folder}/ holds only folders")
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
            if angled and not in_shell(room) and angled.group(1).startswith(SHELL_ONLY_HEADERS):
                problems.append(f"{where}: includes <{angled.group(1)}>, which only the shell may")
            quoted = QUOTED_INCLUDE.match(line)
            if not quoted:
                continue
            header = quoted.group(1)
            used = room_of(header)
            if used is None:
                problems.append(f'{where}: includes "{header}", which is in no room of the table')
            elif used not in allowed:
                if room == GROUND:
                    rule = f"the ground ({GROUND}) uses no other room"
                elif in_shell(used) and not in_shell(room) and room != "main":
                    rule = f"{room} is outside the shell, and only the shell's rooms use {used}"
                else:
                    rule = f"{room} may not use {used}, which is not below it"
                problems.append(f'{where}: includes "{header}": {rule}')


def check_table(src, problems):
    for room in ROOMS:
        if room != "main" and not (src / room).is_dir():
            problems.append(f"tools/check_layout.py: the room {room} is no folder of src/")
        if room != "main" and not in_shell(room):
            for lower in ROOMS[room]:
                if in_shell(lower):
                    problems.append(
                        f"tools/check_layout.py: {room} is outside the shell and may not use {lower}"
                    )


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
