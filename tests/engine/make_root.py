#!/usr/bin/env python3
"""Makes a temporary engine root for the test engine.

    python3 make_root.py <dir> [--extension FOLDER]... [--checkpoint NAME[:BYTES]]...
                               [--stale-db] [--config JSON] [--symlink]

Layout made under <dir>:
    python_embeded/python.exe      link to this Python interpreter
    ComfyUI/main.py                copy of the test engine (a link with --symlink)
    ComfyUI/models/checkpoints, ComfyUI/custom_nodes, ComfyUI/input, ComfyUI/output, ComfyUI/user
Options:
    --extension FOLDER   make custom_nodes/FOLDER (an installed extension; its classes register at start)
    --checkpoint NAME    make models/checkpoints/NAME, BYTES long (default 16)
    --stale-db           make ComfyUI/user/comfyui.db, which OMB_TEST_ENGINE_STALE_DB=1 reports as stale
    --config JSON        write ComfyUI/test_engine.json with this JSON object (the engine's knobs)
Prints the root's absolute path. Importable too: make_root(path, ...).
"""

import argparse
import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ENGINE = os.path.join(HERE, "main.py")
FOLDERS = ("models/checkpoints", "custom_nodes", "input", "output", "user")


def make_root(root, extensions=(), checkpoints=(), stale_db=False, config=None, symlink=False):
    root = os.path.abspath(root)
    py_dir = os.path.join(root, "python_embeded")
    comfy = os.path.join(root, "ComfyUI")
    os.makedirs(py_dir, exist_ok=True)
    for folder in FOLDERS:
        os.makedirs(os.path.join(comfy, *folder.split("/")), exist_ok=True)
    python = os.path.join(py_dir, "python.exe")
    if os.path.lexists(python):
        os.remove(python)
    os.symlink(os.path.realpath(sys.executable), python)
    target = os.path.join(comfy, "main.py")
    if os.path.lexists(target):
        os.remove(target)
    if symlink:
        os.symlink(ENGINE, target)
    else:
        shutil.copyfile(ENGINE, target)
    for ext in extensions:
        path = os.path.join(comfy, "custom_nodes", ext)
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, "__init__.py"), "w", encoding="utf-8") as f:
            f.write("NODE_CLASS_MAPPINGS = {}\n")
    for entry in checkpoints:
        name, _, size = entry.partition(":")
        with open(os.path.join(comfy, "models", "checkpoints", name), "wb") as f:
            f.truncate(int(size) if size else 16)
    if stale_db:
        with open(os.path.join(comfy, "user", "comfyui.db"), "wb") as f:
            f.write(b"")
    if config is not None:
        with open(os.path.join(comfy, "test_engine.json"), "w", encoding="utf-8") as f:
            json.dump(config, f)
    return root


def main(argv=None):
    p = argparse.ArgumentParser(description="Make a temporary engine root for the test engine.")
    p.add_argument("root")
    p.add_argument("--extension", action="append", default=[])
    p.add_argument("--checkpoint", action="append", default=[])
    p.add_argument("--stale-db", action="store_true")
    p.add_argument("--config")
    p.add_argument("--symlink", action="store_true")
    a = p.parse_args(argv)
    config = json.loads(a.config) if a.config else None
    print(make_root(a.root, a.extension, a.checkpoint, a.stale_db, config, a.symlink))
    return 0


if __name__ == "__main__":
    sys.exit(main())
