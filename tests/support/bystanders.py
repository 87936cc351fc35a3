"""Programs of the machine that no test may end: one listening on 127.0.0.1:8188, as a user's own
ComfyUI does, and a Python started from a path holding "managed_comfyui", which the stop routine
takes for the managed engine's interpreter. Both must outlive the tests.

usage: bystanders.py start FOLDER   starts both (a program already holding the port stands in for
                                    the listener), notes them in FOLDER
       bystanders.py check FOLDER   whether both still run
       bystanders.py end FOLDER     ends the ones it started
"""

import json
import os
import signal
import socket
import subprocess
import sys

PORT = 8188
MARK = "ombrevia-bystander"
LISTEN = f"""
import signal, socket, sys
s = socket.socket()
try:
    s.bind(("127.0.0.1", {PORT}))
except OSError:
    print("taken", flush=True)
    sys.exit(0)
s.listen(16)
print("listening", flush=True)
signal.pause()
"""
WAIT = "import signal; signal.pause()"


def port_open():
    with socket.socket() as probe:
        probe.settimeout(2)
        return probe.connect_ex(("127.0.0.1", PORT)) == 0


def ours_running(pid):
    """The process still runs (not a zombie) and is still the bystander started as `pid`."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = f.read().split(b"\0")
    except OSError:
        return False
    return stat[stat.rfind(")") + 2] != "Z" and MARK.encode() in argv


def spawn(argv):
    # A session of its own, so that it outlives this script and no terminal signal reaches it.
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def start(folder):
    noted = {}
    try:
        return start_noting(folder, noted)
    finally:
        with open(os.path.join(folder, "bystanders.json"), "w") as f:
            json.dump(noted, f)


def start_noting(folder, noted):
    listener = spawn([sys.executable, "-c", LISTEN, MARK])
    said = listener.stdout.readline().decode().strip()
    listener.stdout.close()
    if said == "listening":
        noted["listener"] = listener.pid
        print(f"bystander: pid {listener.pid} listens on 127.0.0.1:{PORT}")
    elif said == "taken" and port_open():
        listener.wait()
        print(f"bystander: another program holds 127.0.0.1:{PORT} and stands in for the listener")
    else:
        print(f"FAIL bystander: cannot listen on 127.0.0.1:{PORT}")
        return 1

    managed = os.path.join(folder, "managed_comfyui", "python_embeded")
    os.makedirs(managed, exist_ok=True)
    interpreter = os.path.join(managed, "python")
    if not os.path.lexists(interpreter):
        os.symlink(sys.executable, interpreter)
    noted["managed_python"] = spawn([interpreter, "-c", WAIT, MARK]).pid
    print(f"bystander: pid {noted['managed_python']} runs as {interpreter}")
    return 0


def noted_in(folder):
    try:
        with open(os.path.join(folder, "bystanders.json")) as f:
            return json.load(f)
    except OSError:
        return {}


def check(folder):
    noted = noted_in(folder)
    failures = []
    for what, pid in noted.items():
        if not ours_running(pid):
            failures.append(f"the {what.replace('_', ' ')} (pid {pid}) was ended")
    if not port_open():
        failures.append(f"nothing listens on 127.0.0.1:{PORT} any more")
    for line in failures:
        print(f"FAIL bystander: {line}")
    if not failures:
        print("bystanders: both outlived the tests")
    return 1 if failures else 0


def end(folder):
    for pid in noted_in(folder).values():
        if ours_running(pid):
            os.kill(pid, signal.SIGTERM)
    return 0


def main():
    commands = {"start": start, "check": check, "end": end}
    if len(sys.argv) != 3 or sys.argv[1] not in commands:
        print(__doc__.split("usage:")[1], file=sys.stderr)
        return 2
    return commands[sys.argv[1]](sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
