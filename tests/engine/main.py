#!/usr/bin/env python3
"""Test engine: a stand-in for the ComfyUI server, Python standard library only.

Started the way the application starts ComfyUI, from an engine root:
    <root>/python_embeded/python.exe -s main.py --dont-print-server ...
with the ComfyUI folder (the folder holding this file) as working folder.
Every option it does not know is accepted and ignored. It understands:
    --port N            port to listen on (default 8188); always on 127.0.0.1
    --listen [ADDR]     accepted; the server still binds 127.0.0.1 only
    --output-directory DIR, --input-directory DIR, --temp-directory DIR,
    --user-directory DIR   folders (default: output, input, temp, user here)
    --cache-none        no reuse of node results between prompts

Behaviour knobs: environment variables, or members of "test_engine.json"
beside this file (member names as below, with or without the prefix
OMB_TEST_ENGINE_, any letter case). The file wins over the environment and is
read again whenever it changes, so a test can switch a knob while it runs.

  OMB_TEST_ENGINE_DELAY=S          seconds before the port opens (default 0)
  OMB_TEST_ENGINE_NEVER_LISTEN=1   never open the port; print a line every second
  OMB_TEST_ENGINE_EXIT_AFTER=S     exit with code 1 after S seconds
  OMB_TEST_ENGINE_CPU_ONLY=1       behave as an engine whose PyTorch has no CUDA: without
                                   --cpu on the command line, print the real traceback
                                   ("Torch not compiled with CUDA enabled") and exit 1
  OMB_TEST_ENGINE_NODES=A,B,...    node classes registered instead of the core
                                   set (KSampler, CheckpointLoaderSimple,
                                   EmptyLatentImage, CLIPTextEncode, VAEDecode,
                                   SaveImage, SaveAudio, LoadImage, EmptyImage,
                                   SaveImageWebsocket, EmptyAudio, PreviewImage).
                                   Extension classes are added when their folder
                                   exists under custom_nodes at start:
                                     ComfyUI_VLM_nodes: AudioLDM2Node, SaveAudioNode
                                     ComfyUI_ParlerTTS: ParlerTTS_LoadModel, ParlerTTS_Sampler
                                     ComfyUI-AnimateDiff-Evolved: ADE_AnimateDiffLoaderWithContext,
                                       ADE_AnimateDiffUniformContextOptions
                                     ComfyUI-VideoHelperSuite: VHS_VideoCombine
                                   A class named here is registered whatever the folders.
  OMB_TEST_ENGINE_REFUSE=TYPE      every POST /prompt is refused: "invalid_prompt" (400,
                                   "Cannot execute because node X does not exist.", as
                                   0.3.64 refuses an unregistered class_type),
                                   "missing_node_type" (400, "Node 'T' not found ...", as
                                   other versions word it) or "server_error" (500, plain text)
  OMB_TEST_ENGINE_UNKNOWN_NODE_ERROR=missing_node_type
                                   word the refusal of an unregistered class_type the way
                                   of other versions (default: invalid_prompt, as 0.3.64)
  OMB_TEST_ENGINE_IMPORT_FAILS=A,B,...
                                   extension folders (of the list above) whose import fails
                                   when they exist at start: their classes are not registered,
                                   and the engine prints what the real one prints on stderr (a
                                   traceback ending in "ModuleNotFoundError: No module named
                                   ...", then "Cannot import <path> module for custom nodes:
                                   ...") and lists them "(IMPORT FAILED)" in its import times
  OMB_TEST_ENGINE_DROP_WS_AFTER=N  close each WebSocket after it has sent N messages
  OMB_TEST_ENGINE_BINARY_PREVIEW=1 send binary preview frames (PNG) during each run
  OMB_TEST_ENGINE_STALE_DB=1       print the sqlalchemy-like "table alembic_version
                                   already exists" error on stderr at start when
                                   user/comfyui.db (or comfyui.db here) exists at start;
                                   "always": at every start
  OMB_TEST_ENGINE_WS_FLOOD=N       on each new WebSocket, after the status message, send
                                   N small "progress" messages as fast as possible
  OMB_TEST_ENGINE_WS_NESTED=N      on each new WebSocket, after the status message, send one
                                   text message nested N levels deep ([[[...]]]), then a
                                   "progress" message of prompt "after-nested"
  OMB_TEST_ENGINE_HOSTILE_HISTORY=nested:N | huge:N
                                   GET /history/{id} answers N levels of [[[...]]], or N bytes
                                   of [0,0,... made while sent, with no Content-Length
  OMB_TEST_ENGINE_HOSTILE_VIEW=huge:N | redirect:URL
                                   GET /view answers N bytes made while sent (no
                                   Content-Length), or 302 to URL
  OMB_TEST_ENGINE_STEP_SECONDS=S   time per sampling step (default 0.01)
  OMB_TEST_ENGINE_FAIL_NODE=CLASS  executing a node of that class fails (execution_error)
  OMB_TEST_ENGINE_FAIL_MESSAGE=T   the exception message of that failure
  OMB_TEST_ENGINE_NO_OUTPUT_REFS=1 files are written but no output node names them in
                                   the history (or a comma list of classes to do this for)
  OMB_TEST_ENGINE_HISTORY_DELAY=S  a finished prompt shows in /history only S seconds later
  OMB_TEST_ENGINE_CHECK_MODELS=1   refuse graphs whose ckpt_name / motion module file is
                                   not in models/ (value_not_in_list, as the real server)
  OMB_TEST_ENGINE_TQDM_CR=1        progress bars as tqdm writes them to a pipe: one line
                                   of carriage-return separated updates
  OMB_TEST_ENGINE_NO_CACHE=1       never reuse node results (the real server reuses the
                                   results of unchanged nodes of the previous prompt)
  OMB_TEST_ENGINE_CLIENT_MESSAGES_TO_ALL=1
                                   a prompt posted without "client_id" sends its client messages
                                   (below), the final "executing" included, to every socket
  OMB_TEST_ENGINE_QUIET_FINISH=1   no "Prompt executed in ..." line at the end of a run
  OMB_TEST_ENGINE_IGNORE_CLIENT_ID=1
                                   every prompt runs as though posted without a client id:
                                   no socket gets its client messages (below), so a run can
                                   end only by its log line and the history

Holds, so a test can photograph or check a state and then let it pass (each is
looked at again every few hundredths of a second until the knob is cleared):
  OMB_TEST_ENGINE_HOLD=1           each sampling loop stops before its last step (the
                                   progress of the step before is sent) until cleared; an
                                   interrupt still ends it
  OMB_TEST_ENGINE_HOLD_PROMPTS=1   each POST /prompt, its body read, waits before it is
                                   checked and queued, and is answered after that
  OMB_TEST_ENGINE_HOLD_HISTORY=1   a prompt that finishes while set stays out of /history
                                   until it is cleared
  OMB_TEST_ENGINE_HOLD_LISTEN=1    the port opens only once cleared (after DELAY)
  OMB_TEST_ENGINE_ANSWER_AFTER_RUN=1
                                   POST /prompt answers only once the prompt's run has
                                   ended and its history is written
Output sizes, for benchmarks of large results (whatever the graph asked for):
  OMB_TEST_ENGINE_IMAGE_SIZE=N     SaveImage writes N x N images of noise (as large as photographs)
  OMB_TEST_ENGINE_AUDIO_SECONDS=S  saved audio clips last S seconds (at most 600)
  OMB_TEST_ENGINE_VIDEO_BYTES=N    mp4 clips are padded to N bytes by a trailing box players skip

GET /test_engine/state (not a route of the real server) tells what is held and
what was asked: {"held_runs": [prompt id, ...], "held_prompts": N,
"requests": [[method, path as sent], ...], "open_sockets": WebSocket
connections open now, "failed_writes": {"stdout": N, "stderr": N} log writes
that failed (a closed pipe raises BrokenPipeError)}, requests oldest first,
itself left out.
GET /test_engine/print?stream=stdout|stderr&hex=HEX (not a route either)
writes those bytes as they are, no line end added, to that stream, and
answers {"written": true} or false when the write failed.

What a run sends on /ws, as the real server does: "status" to every socket;
"progress_state", "progress" and binary previews to the prompt's client, or to
every socket when the POST body had no "client_id" (nor one in "extra_data");
"execution_start", "execution_cached", "executing", "executed",
"execution_success/error/interrupted" and the final "executing" with node null
only to the socket of the prompt's client_id: a prompt without one gets none
of them on any socket (unless CLIENT_MESSAGES_TO_ALL).
Output files: "{prefix}_{counter:05}_.png" (SaveImage), "_.wav" (SaveAudio,
SaveAudioNode; PCM; history key "audio"), "{prefix}_{counter:05}.mp4" (VHS_VideoCombine;
a playable H.264 clip; history key "gifs"), in output/ and the prefix's sub-folder.
A graph is checked as the real server checks it: unknown classes, missing inputs,
links to missing nodes, and number inputs outside the min and max of their class
(value_smaller_than_min, value_bigger_than_max), answered 400 in the recorded shapes.
"""

import base64
import hashlib
import http.server
import json
import math
import os
import random
import re
import signal
import socket
import socketserver
import sqlite3
import struct
import sys
import threading
import time
import traceback
import urllib.parse
import uuid
import wave
import zlib

COMFY_VERSION = "0.3.64"
PREFIX = "OMB_TEST_ENGINE_"
HERE = os.path.dirname(os.path.abspath(__file__))


# ---------------------------------------------------------------- logging

_log_lock = threading.Lock()
# Writes of log lines that failed, per stream: a reader that closed its end of the pipe.
failed_writes = {"stdout": 0, "stderr": 0}


def _note_failed_write(err):
    failed_writes["stderr" if err else "stdout"] += 1


def _prepare_streams():
    for s in (sys.stdout, sys.stderr):
        try:
            s.reconfigure(encoding="utf-8", errors="replace")
        except (AttributeError, ValueError):
            pass


def log(line="", err=False):
    log_raw(line + "\n", err)


def log_raw(text, err=True):
    stream = sys.stderr if err else sys.stdout
    with _log_lock:
        try:
            stream.write(text)
            stream.flush()
        except (OSError, ValueError):
            _note_failed_write(err)


def log_bytes(data, err):
    """Writes bytes as they are, whatever their encoding; False when the write failed."""
    stream = sys.stderr if err else sys.stdout
    with _log_lock:
        try:
            stream.flush()
            stream.buffer.write(data)
            stream.buffer.flush()
            return True
        except (OSError, ValueError):
            _note_failed_write(err)
            return False


# ---------------------------------------------------------------- configuration

class Config:
    """Knobs from the environment, overridden by test_engine.json."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "test_engine.json")
        self._lock = threading.Lock()
        self._stamp = None
        self._data = {}

    @staticmethod
    def _norm(key):
        key = str(key).upper()
        return key[len(PREFIX):] if key.startswith(PREFIX) else key

    def _reload(self):
        try:
            st = os.stat(self.path)
        except OSError:
            self._stamp, self._data = None, {}
            return
        stamp = (st.st_mtime_ns, st.st_size)
        if stamp == self._stamp:
            return
        self._stamp = stamp
        try:
            with open(self.path, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            log("[test engine] ignoring unreadable test_engine.json: %s" % e, err=True)
            data = {}
        self._data = {self._norm(k): v for k, v in data.items()} if isinstance(data, dict) else {}

    def raw(self, name):
        with self._lock:
            self._reload()
            if name in self._data:
                return self._data[name]
        return os.environ.get(PREFIX + name)

    def text(self, name, default=""):
        v = self.raw(name)
        if v is None or v is False:
            return default
        if isinstance(v, list):
            return ",".join(str(x) for x in v)
        return str(v).strip()

    def number(self, name, default=0.0):
        v = self.raw(name)
        if v is None or v == "":
            return default
        try:
            return float(v)
        except (TypeError, ValueError):
            return default

    def flag(self, name):
        v = self.raw(name)
        if isinstance(v, bool):
            return v
        if isinstance(v, (int, float)):
            return v != 0
        return v is not None and str(v).strip().lower() in ("1", "true", "yes", "on")

    def names(self, name):
        v = self.raw(name)
        if v is None:
            return None
        if isinstance(v, list):
            items = [str(x) for x in v]
        else:
            items = str(v).split(",")
        return [x.strip() for x in items if x.strip()]


# ---------------------------------------------------------------- command line

class Options:
    def __init__(self, argv):
        self.port = 8188
        self.listen = None
        self.cache = True
        self.dirs = {}
        self.ignored = []
        takes_value = {
            "--output-directory": "output", "--input-directory": "input",
            "--temp-directory": "temp", "--user-directory": "user",
        }
        i = 0
        while i < len(argv):
            a = argv[i]
            name, eq, inline = a.partition("=")
            nxt = argv[i + 1] if i + 1 < len(argv) else None
            value = inline if eq else nxt

            def consumed():
                return 1 if eq else 2

            if name == "--port":
                try:
                    self.port = int(value)
                except (TypeError, ValueError):
                    log("[test engine] ignoring bad --port value %r" % (value,), err=True)
                i += consumed() if value is not None else 1
                continue
            if name == "--listen":
                if eq:
                    self.listen = inline
                    i += 1
                elif nxt is not None and not nxt.startswith("-"):
                    self.listen = nxt
                    i += 2
                else:
                    self.listen = "0.0.0.0,::"
                    i += 1
                continue
            if name in takes_value:
                if value is not None:
                    self.dirs[takes_value[name]] = value
                    i += consumed()
                else:
                    i += 1
                continue
            if name == "--cache-none":
                self.cache = False
            else:
                self.ignored.append(a)
            i += 1


# ---------------------------------------------------------------- media files

def png_bytes(width, height, rgb=(128, 128, 128), text=None, vary=0):
    """A valid RGB PNG; rows shade a little so images of different runs differ."""
    width = max(1, min(int(width), 4096))
    height = max(1, min(int(height), 4096))
    r0, g0, b0 = rgb
    raw = bytearray()
    for y in range(height):
        shade = (y * 64 // height + vary) % 256
        row = bytes(((r0 + shade) % 256, g0, (b0 + 255 - shade) % 256)) * width
        raw += b"\x00" + row

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    if text:
        for key, value in text.items():
            out += chunk(b"tEXt", key.encode("latin-1") + b"\x00" + value.encode("latin-1", "replace"))
    out += chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")
    return out


def noise_png_bytes(width, height, seed=0, text=None):
    """An RGB PNG of noise, which does not compress: as large as a photograph's of that size."""
    rows = random.Random(seed).randbytes(width * 3 + height)
    raw = b"".join(b"\x00" + rows[y:y + width * 3] for y in range(height))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    for key, value in (text or {}).items():
        out += chunk(b"tEXt", key.encode("latin-1") + b"\0" + value.encode("latin-1", "replace"))
    return out + chunk(b"IDAT", zlib.compress(raw, 0)) + chunk(b"IEND", b"")


def write_wav(path, seconds, rate=44100, channels=1, freq=440.0, amplitude=8000):
    rate = max(1000, min(int(rate), 192000))
    channels = max(1, min(int(channels), 2))
    frames = max(1, int(min(max(float(seconds), 0.05), 600.0) * rate))
    period = max(2, int(round(rate / max(freq, 1.0))))
    cycle = b"".join(
        struct.pack("<h", int(amplitude * math.sin(2 * math.pi * i / period))) * channels for i in range(period)
    )
    data = (cycle * (frames // period + 1))[: frames * 2 * channels]
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data)


# A real H.264 (constrained baseline) clip in an mp4, which a player can decode: 16 frames of a
# test pattern at 8 fps, 192 x 256, with its index before its data. Made with
#   ffmpeg -f lavfi -i testsrc=size=192x256:rate=8 -frames:v 16 -c:v libx264 -preset veryslow
#     -crf 40 -pix_fmt yuv420p -profile:v baseline -movflags +faststart -map_metadata -1
#     -fflags +bitexact -flags:v +bitexact clip.mp4
H264_CLIP = base64.b64decode(
    "AAAAIGZ0eXBpc29tAAACAGlzb21pc28yYXZjMW1wNDEAAANBbW9vdgAAAGxtdmhkAAAAAAAAAAAAAAAAAAAD6AAAB9AAAQAA"
    "AQAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAABAAAAAAAAAAAAAAAAAABAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAgAAApB0cmFrAAAAXHRraGQAAAADAAAAAAAAAAAAAAABAAAAAAAAB9AAAAAAAAAAAAAAAAAAAAAAAAEAAAAAAAAAAAAA"
    "AAAAAAABAAAAAAAAAAAAAAAAAABAAAAAAMAAAAEAAAAAAAAkZWR0cwAAABxlbHN0AAAAAAAAAAEAAAfQAAAAAAABAAAAAAII"
    "bWRpYQAAACBtZGhkAAAAAAAAAAAAAAAAAABAAAAAgABVxAAAAAAALWhkbHIAAAAAAAAAAHZpZGUAAAAAAAAAAAAAAABWaWRl"
    "b0hhbmRsZXIAAAABs21pbmYAAAAUdm1oZAAAAAEAAAAAAAAAAAAAACRkaW5mAAAAHGRyZWYAAAAAAAAAAQAAAAx1cmwgAAAA"
    "AQAAAXNzdGJsAAAAu3N0c2QAAAAAAAAAAQAAAKthdmMxAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAAAAMABAABIAAAASAAAAAAA"
    "AAABDExhdmMgbGlieDI2NAAAAAAAAAAAAAAAAAAAAAAAAAAAGP//AAAAMWF2Y0MBQsAV/+EAGGdCwBWmEQwIbARAAAADAEAA"
    "AAQDxYuEYAEABmjIQgOSyAAAABBwYXNwAAAAAQAAAAEAAAAUYnRydAAAAAAAADNsAAAzbAAAABhzdHRzAAAAAAAAAAEAAAAQ"
    "AAAIAAAAABRzdHNzAAAAAAAAAAEAAAABAAAAHHN0c2MAAAAAAAAAAQAAAAEAAAAQAAAAAQAAAFRzdHN6AAAAAAAAAAAAAAAQ"
    "AAAH8AAAAHkAAAB7AAAAWQAAAFcAAAA7AAAAWAAAAFIAAABjAAAAagAAADoAAAA+AAAARQAAAEMAAABSAAAAQwAAABRzdGNv"
    "AAAAAAAAAAEAAANxAAAAPXVkdGEAAAA1bWV0YQAAAAAAAAAhaGRscgAAAAAAAAAAbWRpcmFwcGwAAAAAAAAAAAAAAAAIaWxz"
    "dAAAAAhmcmVlAAAM421kYXQAAAJyBgX//27cRem95tlIt5Ys2CDZI+7veDI2NCAtIGNvcmUgMTY0IHIzMDk1IGJhZWU0MDAg"
    "LSBILjI2NC9NUEVHLTQgQVZDIGNvZGVjIC0gQ29weWxlZnQgMjAwMy0yMDIyIC0gaHR0cDovL3d3dy52aWRlb2xhbi5vcmcv"
    "eDI2NC5odG1sIC0gb3B0aW9uczogY2FiYWM9MCByZWY9MTYgZGVibG9jaz0xOjA6MCBhbmFseXNlPTB4MToweDEzMSBtZT11"
    "bWggc3VibWU9MTAgcHN5PTEgcHN5X3JkPTEuMDA6MC4wMCBtaXhlZF9yZWY9MSBtZV9yYW5nZT0yNCBjaHJvbWFfbWU9MSB0"
    "cmVsbGlzPTIgOHg4ZGN0PTAgY3FtPTAgZGVhZHpvbmU9MjEsMTEgZmFzdF9wc2tpcD0xIGNocm9tYV9xcF9vZmZzZXQ9LTIg"
    "dGhyZWFkcz04IGxvb2thaGVhZF90aHJlYWRzPTEgc2xpY2VkX3RocmVhZHM9MCBucj0wIGRlY2ltYXRlPTEgaW50ZXJsYWNl"
    "ZD0wIGJsdXJheV9jb21wYXQ9MCBjb25zdHJhaW5lZF9pbnRyYT0wIGJmcmFtZXM9MCB3ZWlnaHRwPTAga2V5aW50PTI1MCBr"
    "ZXlpbnRfbWluPTggc2NlbmVjdXQ9NDAgaW50cmFfcmVmcmVzaD0wIHJjX2xvb2thaGVhZD02MCByYz1jcmYgbWJ0cmVlPTEg"
    "Y3JmPTQwLjAgcWNvbXA9MC42MCBxcG1pbj0wIHFwbWF4PTY5IHFwc3RlcD00IGlwX3JhdGlvPTEuNDAgYXE9MToxLjAwAIAA"
    "AAV2ZYiCAh5MUAARRZ4cBwACYbiASxAADYGnh2Pp8UAAQqo4AAgUxwABF7nhwHAAJhuIBLEAANga+fFAAEEeOAAIKEcAAjPg"
    "4ABMNxAJYgABsDXzw6KAAIVUcAAQJY4AAi9zw4DgAEw3EAliAAGwNPDsfV0///3YLgxgWFlKePBW0EAkIXgmj8xwAbxboNwR"
    "S6H++/gvGcuFzwMACcYJAAwVUBejewQix8bD4CNIh9GyCJh8bAPuJj/6DRe4AZPbJd9ee4HhmCAEMrQTH+wFQAH2j1J9yHEA"
    "W///6BWgEu7fnF8Qkjojq/Y477fEQ8f9hpAamFLfhuGY8QgACBqhwAwPIpYeQpf/r4r/oNNthuerzeBwlGCAEgjwk6FU0NBW"
    "Za3x/n0CE4BcfOP8V+GpwguVrCFJhA5FiFi42H+AqonsiEwuNh/gJkyF0bIf0qvsFokObjNEasBQVNhAJSEyIl2PHZzIAbPp"
    "6emHa/w/sOggCThs9gEevthg72wIfAD57nuITIgABEIY31f0Ak56WTBiks3LH/4K2ELL9uFKIIAR9NMxcn/D38WEQ+gYcUwm"
    "KGIu7wnh3hPCZ1adj1qZxRtMw1aZB0U6PwHVYf8NBq/hyGk4GBCWECFSABmA1icn8AOfglHQX+f6w4LpY4MDchioeu8wEu5Y"
    "AHteg/CCaCAdDmv58MKuHnb53gy+7XxemCH+UvIuMBdw/7gIs2gI9MA/OUof/YKwrAfwP0sPuWX/zUzC4kAfxGp6emWnp6f/"
    "/9giIb+7+Zf9gqDh9/muc/zitAi0HoPw+AhVMo90A2Ewp3LEyrAhL7ERf/w8h0vo7/YIX4d7PTI6enp6YKaenp6en/FJ/Hh8"
    "EXgQ6gPlfyQRigNPTzPlT09PT09PTxGKdq6enp6enp6enp6enrp6enp6enp6fQeGHHuCwdjaDCq0WzelAndKrgl/j8cJfjxo"
    "BQgQCptvEB0QHdMtPUFNPT09PT09PT/jwA4YuCoTuSmf+J3JTPgIh0tYqPrP1AcEv8X2VCAstNPB49B49Tfp6gpp6enp6enp"
    "6eIcsAAQL44ABmOADT09dPT09PT09PT09PT//w+CAFACFr498b3MZvN6emPp6em6eZ7q6eZ93//8EIS4CPZiPngRGFYCgGAA"
    "MSABRCnUjAYkOLQVBnQHiEB/VVUaogPGmIQP6qqi0c3EBGjG7u/i0QT4ggXu7v4tIDxHQCIogl93dxageIdAIgoghfd3cWmD"
    "VICRBBfd3cUoNUgGDEEC+7u4tUxCB6qqvi1EPEIHH1VV9RCEV1TLK8rcSTeJJ3iSG3plp5ibTE268f/hpBQfNpwwMtFwWAAU"
    "gwgACAHn3GJaiX4tIHAScQjgSAARCML4HW5fj11/0CpgLCC7PBb3HwAyk6UDZP35DXwXXwVwo+6oGAALFBAwIAGLYVjtjFVy"
    "8MUF6EsdsYOs5eBJ2QLj5/CFQ4IcJPfBSOW/gBk/wcNeeFGcIEEK5PEkfs8EgbhfvZhTLRxuxjwACr/+v0C1YS5cf8mgT+ni"
    "4hRy+mbZD//occF0Ut89/gAYXqv6wkAAQVUOAASgcJCSw4SElrZYt6f/HDg+LoIDhR/DDc1OKBhGIEWCPwHvSfVMjtiB6UtM"
    "S0B2SC6h7Nf+n+FDUwUamgR754Ilrnk9BXZgR188aeab/G+4CtyxcfD7GlhCyh895P9+eBaAMIJhAEpP7H8lHwEwvwfIqjmf"
    "4D/oFhQ+GW5iBeDAAFwY/Bq5fOvpoZFGNZZnFcrQl/gH/sFRh1/74wiRh8v/wiEgrAEChBcpDrxYAEA/9ArigACAD44AAgzR"
    "wACt+//wH/4IyLwomwRGuOg2KGVCKRmQKAGnGszCnynWAAAAdUGaHAQ8T1rz//El9S99CKzYHisJXirO8UwXeUS/EZjveEKz"
    "TneoYxR3o7xh3jDvFdeo7xh3o75/O94maCQD9aDwiuCDwQAIDgi8ElDr8PeCQyvwSCOCgQs2d8WT9inlk0d/E+LkhtK/BDn/"
    "hCsITYW8MVDASwAAAHdBmioBDw5x1cVE8BIV8TwERXAQUV8VitfGfGfGfGcTneEzveHvh6o7eCD4e+CDuwIgjvw98PfDy8E1"
    "DrPwThita1HHP7zYg797gZv8EPwQ6wQ1rw/BKLnvj/ukXD8EJF/l/vY8EqPb5NJvWH5gKFwfCERQpeOFYAAAAFVBmjsBDw5U"
    "dF8BARnxnxnxnxnxnxnxh+KwQfBB8EnwQUOrw98PfBF8PfD3wRLoCJ8OQThSta1LL/FV53/V/BDV/BDPXz63kL1/h34f369J"
    "cITXC3fcAAAAU0GaSQBDwEjgg+Hvgi+CD4e9A+9L19fX4IPh6CcOVrWsiX6zV5367FP/vBm8EMRJEJbm8PoENU6RfAt/8v4I"
    "V6sZPX8CDAg/AgzmXxiXHzyQhycTAAAAN0GaWUBDwEjh74IPh74IPgg+CL4Ivh74e+CD4IvhwBAIFBZf5ztyHf/w/vBDPqTS"
    "b+XD9TqI78AAAABUQZppgEPASOCL4IPgk+CD4IPh74e+CD4e9AQPgi+HoJwVVrWpZfJixTeXwdf/BLOd/n1vWHZ8f58a+H6x"
    "Uv8vh/Xrt4I0ex8YloDT/eQv0CPXCEZAAAAATkGaecBDwEjgg+Hvh74e+CD4Ivgg+CD4JPgg+CD4IAEAg8WJ/16LO//h9eH0"
    "cVH+Py3pfw/p+CABGM7R85f/BDy+D3/4IdvqjzpPp9/GwAAAAF9BmoiAEPAvFRG4IwCDY3iP/DwIh3y33tx6b3p14PRpLGFd"
    "E/AINFBSJ4zDfntKvwOqluLAnwRfBB8EHw98EHwQfBB8PfBB8EHwQfBJBOIrWtZL/nZ5TvKOJ//8P1cheAAAAGZBmpiQEPAQ"
    "5/rqu6873gg9AQPIAgPJ8nyfJ8nyfJ+CD4JKBIWJ87535Pk1fO/J53zvnbs5P59OvPrfv6PXx+Wvl/7W5+epNJv789j4xLZv"
    "9Hxj5NJtJYfn9Eun3/tHnSfT7/6V4z8AAAA2QZqooBDwEjgg+CD4IPgg+Hvh74IPgi+CD2Be9/h6g4l/i/Xf/wQ/BDP1Jqf7"
    "L8wf/Mu9XI2AAAAAOkGauLAQ8BI4IPgg+Hvgi+CL4JPh74e+CD4Ivgi+HIJw5e976Jf8WLJ9/vBr1fwQ6WCM3l/BH+Z8lxsA"
    "AABBQZrIwBDwEVLyHe8EHwQegIHr6Xr6fr6+vr8MUHES87xJ368cSmb/7wQ9FrwQ+gQ1Inghyep1fodlkfrrr64QjIAAAAA/"
    "QZrY0D/ASOCD4YqPvBB8PfD3w1VH+Hvh74e+CL4JKCzeCQD8rPEYo752ML/+CHT+KPTr4/Lq2jh/Jgh118sbAAAATkGa6OA/"
    "wEOd4rD3wTfBN8EXwQfBF8PfBJ8EXw98PfCwH5B6jHO7itf1NL/4J9P4o45n4/Lq2iXwMvBH9YIxPrr8Ede6D89Wh+X/1XXH"
    "QAAAAD9BmvjwO8BI4IPhj4e+CD4IPh74JPgg+Hvgi+Hvh6gSGl/V4sWSXox/8M6uMPTrxLp9lJcEOV934ff2fX2z7jY="
)


def mp4_bytes(note=""):
    """The H.264 clip whatever the graph asked for, with a trailing box that players skip and that
    names the run, so that the files of two runs differ."""
    return H264_CLIP + struct.pack(">I", 8 + len(note.encode())) + b"free" + note.encode()


def gif_bytes():
    return base64.b64decode("R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==")


def webm_bytes(note=""):
    return b"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\xf2\x81\x04\x42\xf3\x81\x08" \
           b"\x42\x82\x84webm\x42\x87\x81\x04\x42\x85\x81\x02" + note.encode()


PREVIEW_PNG = png_bytes(8, 8, (40, 120, 200))

MIME = {
    ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".webp": "image/webp",
    ".gif": "image/gif", ".mp4": "video/mp4", ".webm": "video/webm", ".wav": "audio/x-wav",
    ".mp3": "audio/mpeg", ".flac": "audio/flac", ".ogg": "audio/ogg", ".opus": "audio/opus",
    ".json": "application/json", ".txt": "text/plain", ".glb": "model/gltf-binary",
}


# ---------------------------------------------------------------- node classes

# Shapes of the server's own classes, as its /object_info answers them.
CORE_SHAPES = json.loads(r"""{
"KSampler": {"input": {"required": {"model": ["MODEL", {"tooltip": "The model used for denoising the input latent."}], "seed": ["INT", {"default": 0, "min": 0, "max": 18446744073709551615, "control_after_generate": true, "tooltip": "The random seed used for creating the noise."}], "steps": ["INT", {"default": 20, "min": 1, "max": 10000, "tooltip": "The number of steps used in the denoising process."}], "cfg": ["FLOAT", {"default": 8.0, "min": 0.0, "max": 100.0, "step": 0.1, "round": 0.01, "tooltip": "The Classifier-Free Guidance scale balances creativity and adherence to the prompt. Higher values result in images more closely matching the prompt however too high values will negatively impact quality."}], "sampler_name": [["euler", "euler_cfg_pp", "euler_ancestral", "euler_ancestral_cfg_pp", "heun", "heunpp2", "dpm_2", "dpm_2_ancestral", "lms", "dpm_fast", "dpm_adaptive", "dpmpp_2s_ancestral", "dpmpp_2s_ancestral_cfg_pp", "dpmpp_sde", "dpmpp_sde_gpu", "dpmpp_2m", "dpmpp_2m_cfg_pp", "dpmpp_2m_sde", "dpmpp_2m_sde_gpu", "dpmpp_2m_sde_heun", "dpmpp_2m_sde_heun_gpu", "dpmpp_3m_sde", "dpmpp_3m_sde_gpu", "ddpm", "lcm", "ipndm", "ipndm_v", "deis", "res_multistep", "res_multistep_cfg_pp", "res_multistep_ancestral", "res_multistep_ancestral_cfg_pp", "gradient_estimation", "gradient_estimation_cfg_pp", "er_sde", "seeds_2", "seeds_3", "sa_solver", "sa_solver_pece", "ddim", "uni_pc", "uni_pc_bh2"], {"tooltip": "The algorithm used when sampling, this can affect the quality, speed, and style of the generated output."}], "scheduler": [["simple", "sgm_uniform", "karras", "exponential", "ddim_uniform", "beta", "normal", "linear_quadratic", "kl_optimal"], {"tooltip": "The scheduler controls how noise is gradually removed to form the image."}], "positive": ["CONDITIONING", {"tooltip": "The conditioning describing the attributes you want to include in the image."}], "negative": ["CONDITIONING", {"tooltip": "The conditioning describing the attributes you want to exclude from the image."}], "latent_image": ["LATENT", {"tooltip": "The latent image to denoise."}], "denoise": ["FLOAT", {"default": 1.0, "min": 0.0, "max": 1.0, "step": 0.01, "tooltip": "The amount of denoising applied, lower values will maintain the structure of the initial image allowing for image to image sampling."}]}}, "input_order": {"required": ["model", "seed", "steps", "cfg", "sampler_name", "scheduler", "positive", "negative", "latent_image", "denoise"]}, "output": ["LATENT"], "output_is_list": [false], "output_name": ["LATENT"], "name": "KSampler", "display_name": "KSampler", "description": "Uses the provided model, positive and negative conditioning to denoise the latent image.", "python_module": "nodes", "category": "sampling", "output_node": false, "output_tooltips": ["The denoised latent."]},
"CheckpointLoaderSimple": {"input": {"required": {"ckpt_name": [[], {"tooltip": "The name of the checkpoint (model) to load."}]}}, "input_order": {"required": ["ckpt_name"]}, "output": ["MODEL", "CLIP", "VAE"], "output_is_list": [false, false, false], "output_name": ["MODEL", "CLIP", "VAE"], "name": "CheckpointLoaderSimple", "display_name": "Load Checkpoint", "description": "Loads a diffusion model checkpoint, diffusion models are used to denoise latents.", "python_module": "nodes", "category": "loaders", "output_node": false, "output_tooltips": ["The model used for denoising latents.", "The CLIP model used for encoding text prompts.", "The VAE model used for encoding and decoding images to and from latent space."]},
"EmptyLatentImage": {"input": {"required": {"width": ["INT", {"default": 512, "min": 16, "max": 16384, "step": 8, "tooltip": "The width of the latent images in pixels."}], "height": ["INT", {"default": 512, "min": 16, "max": 16384, "step": 8, "tooltip": "The height of the latent images in pixels."}], "batch_size": ["INT", {"default": 1, "min": 1, "max": 4096, "tooltip": "The number of latent images in the batch."}]}}, "input_order": {"required": ["width", "height", "batch_size"]}, "output": ["LATENT"], "output_is_list": [false], "output_name": ["LATENT"], "name": "EmptyLatentImage", "display_name": "Empty Latent Image", "description": "Create a new batch of empty latent images to be denoised via sampling.", "python_module": "nodes", "category": "latent", "output_node": false, "output_tooltips": ["The empty latent image batch."]},
"CLIPTextEncode": {"input": {"required": {"text": ["STRING", {"multiline": true, "dynamicPrompts": true, "tooltip": "The text to be encoded."}], "clip": ["CLIP", {"tooltip": "The CLIP model used for encoding the text."}]}}, "input_order": {"required": ["text", "clip"]}, "output": ["CONDITIONING"], "output_is_list": [false], "output_name": ["CONDITIONING"], "name": "CLIPTextEncode", "display_name": "CLIP Text Encode (Prompt)", "description": "Encodes a text prompt using a CLIP model into an embedding that can be used to guide the diffusion model towards generating specific images.", "python_module": "nodes", "category": "conditioning", "output_node": false, "output_tooltips": ["A conditioning containing the embedded text used to guide the diffusion model."]},
"VAEDecode": {"input": {"required": {"samples": ["LATENT", {"tooltip": "The latent to be decoded."}], "vae": ["VAE", {"tooltip": "The VAE model used for decoding the latent."}]}}, "input_order": {"required": ["samples", "vae"]}, "output": ["IMAGE"], "output_is_list": [false], "output_name": ["IMAGE"], "name": "VAEDecode", "display_name": "VAE Decode", "description": "Decodes latent images back into pixel space images.", "python_module": "nodes", "category": "latent", "output_node": false, "output_tooltips": ["The decoded image."]},
"SaveImage": {"input": {"required": {"images": ["IMAGE", {"tooltip": "The images to save."}], "filename_prefix": ["STRING", {"default": "ComfyUI", "tooltip": "The prefix for the file to save. This may include formatting information such as %date:yyyy-MM-dd% or %Empty Latent Image.width% to include values from nodes."}]}, "hidden": {"prompt": "PROMPT", "extra_pnginfo": "EXTRA_PNGINFO"}}, "input_order": {"required": ["images", "filename_prefix"], "hidden": ["prompt", "extra_pnginfo"]}, "output": [], "output_is_list": [], "output_name": [], "name": "SaveImage", "display_name": "Save Image", "description": "Saves the input images to your ComfyUI output directory.", "python_module": "nodes", "category": "image", "output_node": true},
"SaveAudio": {"input": {"required": {"audio": ["AUDIO"], "filename_prefix": ["STRING", {"default": "audio/ComfyUI"}]}, "hidden": {"prompt": "PROMPT", "extra_pnginfo": "EXTRA_PNGINFO"}}, "input_order": {"required": ["audio", "filename_prefix"], "hidden": ["prompt", "extra_pnginfo"]}, "output": [], "output_is_list": [], "output_name": [], "name": "SaveAudio", "display_name": "Save Audio (FLAC)", "description": "", "python_module": "comfy_extras.nodes_audio", "category": "audio", "output_node": true},
"LoadImage": {"input": {"required": {"image": [["example.png"], {"image_upload": true}]}}, "input_order": {"required": ["image"]}, "output": ["IMAGE", "MASK"], "output_is_list": [false, false], "output_name": ["IMAGE", "MASK"], "name": "LoadImage", "display_name": "Load Image", "description": "", "python_module": "nodes", "category": "image", "output_node": false},
"EmptyImage": {"input": {"required": {"width": ["INT", {"default": 512, "min": 1, "max": 16384, "step": 1}], "height": ["INT", {"default": 512, "min": 1, "max": 16384, "step": 1}], "batch_size": ["INT", {"default": 1, "min": 1, "max": 4096}], "color": ["INT", {"default": 0, "min": 0, "max": 16777215, "step": 1, "display": "color"}]}}, "input_order": {"required": ["width", "height", "batch_size", "color"]}, "output": ["IMAGE"], "output_is_list": [false], "output_name": ["IMAGE"], "name": "EmptyImage", "display_name": "EmptyImage", "description": "", "python_module": "nodes", "category": "image", "output_node": false},
"SaveImageWebsocket": {"input": {"required": {"images": ["IMAGE"]}}, "input_order": {"required": ["images"]}, "output": [], "output_is_list": [], "output_name": [], "name": "SaveImageWebsocket", "display_name": "SaveImageWebsocket", "description": "", "python_module": "custom_nodes.websocket_image_save", "category": "api/image", "output_node": true},
"EmptyAudio": {"input": {"required": {"duration": ["FLOAT", {"default": 60.0, "min": 0.0, "max": 18446744073709551615, "step": 0.01, "tooltip": "Duration of the empty audio clip in seconds"}], "sample_rate": ["INT", {"default": 44100, "tooltip": "Sample rate of the empty audio clip."}], "channels": ["INT", {"default": 2, "min": 1, "max": 2, "tooltip": "Number of audio channels (1 for mono, 2 for stereo)."}]}}, "input_order": {"required": ["duration", "sample_rate", "channels"]}, "output": ["AUDIO"], "output_is_list": [false], "output_name": ["AUDIO"], "name": "EmptyAudio", "display_name": "Empty Audio", "description": "", "python_module": "comfy_extras.nodes_audio", "category": "audio", "output_node": false},
"PreviewImage": {"input": {"required": {"images": ["IMAGE"]}, "hidden": {"prompt": "PROMPT", "extra_pnginfo": "EXTRA_PNGINFO"}}, "input_order": {"required": ["images"], "hidden": ["prompt", "extra_pnginfo"]}, "output": [], "output_is_list": [], "output_name": [], "name": "PreviewImage", "display_name": "Preview Image", "description": "Saves the input images to your ComfyUI output directory.", "python_module": "nodes", "category": "image", "output_node": true}
}""")

CORE_DEFAULT = [
    "KSampler", "CheckpointLoaderSimple", "EmptyLatentImage", "CLIPTextEncode", "VAEDecode",
    "SaveImage", "SaveAudio", "LoadImage", "EmptyImage", "SaveImageWebsocket", "EmptyAudio", "PreviewImage",
]


def _shape(name, display, module, category, required, output=(), names=None, output_node=False, optional=None):
    inputs = {"required": required}
    order = {"required": list(required)}
    if optional:
        inputs["optional"] = optional
        order["optional"] = list(optional)
    return {
        "input": inputs, "input_order": order, "output": list(output), "output_is_list": [False] * len(output),
        "output_name": list(names or output), "name": name, "display_name": display, "description": "",
        "python_module": module, "category": category, "output_node": output_node,
    }


_VLM = "custom_nodes.ComfyUI_VLM_nodes"
_PARLER = "custom_nodes.ComfyUI_ParlerTTS"
_ADE = "custom_nodes.ComfyUI-AnimateDiff-Evolved"
_VHS = "custom_nodes.ComfyUI-VideoHelperSuite"
_INT = lambda d, lo=0, hi=0xFFFFFFFFFFFFFFFF: ["INT", {"default": d, "min": lo, "max": hi}]  # noqa: E731
_FLOAT = lambda d, lo=0.0, hi=100.0: ["FLOAT", {"default": d, "min": lo, "max": hi, "step": 0.1}]  # noqa: E731
_STR = lambda d="", multi=False: ["STRING", {"default": d, "multiline": multi}]  # noqa: E731
_BOOL = lambda d: ["BOOLEAN", {"default": d}]  # noqa: E731

EXTENSION_SHAPES = {
    "AudioLDM2Node": _shape(
        "AudioLDM2Node", "AudioLDM-2 Node", _VLM, "VLM Nodes/Audio",
        {"text": _STR("", True), "negative_prompt": _STR("", True),
         "duration": ["INT", {"default": 10, "min": 1, "max": 60, "step": 1}],
         "guidance_scale": _FLOAT(3.5, 0.0, 20.0), "seed": _INT(0), "n_candidates": _INT(1, 1, 8),
         "sample_rate": _INT(16000, 8000, 48000), "extension": [["wav", "mp3", "flac"]]},
        # An output node in the extension itself, so its refusals are the graph's own details.
        ("VHS_AUDIO", "INT"), ("waveforms", "sample_rate"), output_node=True),
    "SaveAudioNode": _shape(
        "SaveAudioNode", "Save Audio Node", _VLM, "VLM Nodes/Audio",
        {"waveforms": ["VHS_AUDIO"], "sample_rate": ["INT", {"forceInput": True}],
         "extension": [["wav", "mp3", "flac"]], "filename": _STR("audio")},
        (), output_node=True),
    "ParlerTTS_LoadModel": _shape(
        "ParlerTTS_LoadModel", "ParlerTTS_LoadModel", _PARLER, "ParlerTTS",
        {"repo_id": [["parler-tts/parler-tts-mini-v1", "parler-tts/parler-tts-large-v1"]]},
        ("PARLER_MODEL",), ("model",)),
    "ParlerTTS_Sampler": _shape(
        "ParlerTTS_Sampler", "ParlerTTS_Sampler", _PARLER, "ParlerTTS",
        {"prompt": _STR("", True), "description": _STR("", True), "model": ["PARLER_MODEL"]},
        ("AUDIO",), ("audio",)),
    "ADE_AnimateDiffLoaderWithContext": _shape(
        "ADE_AnimateDiffLoaderWithContext", "AnimateDiff Loader [Legacy] \U0001f3ad\U0001f170\U0001f169", _ADE,
        "Animate Diff \U0001f3ad\U0001f170\U0001f169/\u2461 Gen2 nodes \u2461",
        {"model": ["MODEL"], "model_name": [["v3_sd15_mm.ckpt"]],
         "beta_schedule": [["autoselect", "sqrt_linear (AnimateDiff)", "linear (AnimateDiff-SDXL)"]]},
        ("MODEL",), optional={"context_options": ["CONTEXT_OPTIONS"]}),
    "ADE_AnimateDiffUniformContextOptions": _shape(
        "ADE_AnimateDiffUniformContextOptions", "Context Options\u25c6Looped Uniform \U0001f3ad\U0001f170\U0001f169",
        _ADE, "Animate Diff \U0001f3ad\U0001f170\U0001f169/context opts",
        {"context_length": _INT(16, 1, 128), "context_stride": _INT(1, 1, 32), "context_overlap": _INT(4, 0, 128),
         "context_schedule": [["uniform"]], "closed_loop": _BOOL(False)},
        ("CONTEXT_OPTIONS",),
        optional={"fuse_method": [["flat", "pyramid"]], "use_internal_controlnet": _BOOL(True),
                  "prev_context_opts": ["CONTEXT_OPTIONS"]}),
    "VHS_VideoCombine": _shape(
        "VHS_VideoCombine", "Video Combine \U0001f3a5\U0001f170\U0001f165\U0001f162", _VHS,
        "Video Helper Suite \U0001f3a5\U0001f170\U0001f165\U0001f162",
        {"images": ["IMAGE"], "frame_rate": ["FLOAT", {"default": 8, "min": 1, "step": 1}],
         "loop_count": _INT(0, 0, 100), "filename_prefix": _STR("AnimateDiff"),
         "format": [["image/gif", "image/webp", "video/h264-mp4", "video/webm"]],
         "pingpong": _BOOL(False), "save_output": _BOOL(True)},
        ("VHS_FILENAMES",), ("Filenames",), output_node=True,
        optional={"fps": ["FLOAT", {"default": 8}], "audio": ["AUDIO"]}),
}

EXTENSION_FOLDERS = {
    "ComfyUI_VLM_nodes": ["AudioLDM2Node", "SaveAudioNode"],
    "ComfyUI_ParlerTTS": ["ParlerTTS_LoadModel", "ParlerTTS_Sampler"],
    "ComfyUI-AnimateDiff-Evolved": ["ADE_AnimateDiffLoaderWithContext", "ADE_AnimateDiffUniformContextOptions"],
    "ComfyUI-VideoHelperSuite": ["VHS_VideoCombine"],
}

MODEL_EXTENSIONS = (".ckpt", ".pt", ".pt2", ".bin", ".pth", ".safetensors", ".pkl", ".sft")


def generic_shape(name):
    out = name.startswith(("Save", "Preview"))
    return _shape(name, name, "nodes", "test", {}, () if out else ("*",), output_node=out)


# ---------------------------------------------------------------- WebSocket (server side, RFC 6455)

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def ws_accept_key(key):
    return base64.b64encode(hashlib.sha1((key + WS_GUID).encode("ascii")).digest()).decode("ascii")


class WsConn:
    MAX_MESSAGE = 64 * 1024 * 1024

    def __init__(self, sock, rfile, sid, drop_after):
        self.sock = sock
        self.rfile = rfile
        self.sid = sid
        self.drop_after = drop_after
        self.sent = 0
        self.closed = False
        self.metadata_previews = False
        self._lock = threading.Lock()

    @staticmethod
    def frame(opcode, payload):
        n = len(payload)
        if n < 126:
            head = struct.pack(">BB", 0x80 | opcode, n)
        elif n < 65536:
            head = struct.pack(">BBH", 0x80 | opcode, 126, n)
        else:
            head = struct.pack(">BBQ", 0x80 | opcode, 127, n)
        return head + payload

    def _write(self, data):
        try:
            self.sock.sendall(data)
            return True
        except OSError:
            self.closed = True
            return False

    def send_message(self, opcode, payload):
        with self._lock:
            if self.closed:
                return False
            if not self._write(self.frame(opcode, payload)):
                return False
            self.sent += 1
            if self.drop_after and self.sent >= self.drop_after:
                self._close_locked(1001, b"test engine drop")
            return True

    def send_text(self, text):
        return self.send_message(0x1, text.encode("utf-8"))

    def send_binary(self, data):
        return self.send_message(0x2, data)

    def _close_locked(self, code, reason=b""):
        if self.closed:
            return
        self._write(self.frame(0x8, struct.pack(">H", code) + reason))
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def close(self, code=1000):
        with self._lock:
            self._close_locked(code)

    def _read_exact(self, n):
        data = self.rfile.read(n) if n else b""
        if len(data) != n:
            raise EOFError
        return data

    def read_messages(self, on_message):
        """Reads until the peer closes; answers pings and close frames itself."""
        parts, kind = [], None
        try:
            while True:
                b1, b2 = self._read_exact(2)
                fin, opcode = b1 & 0x80, b1 & 0x0F
                masked, n = b2 & 0x80, b2 & 0x7F
                if n == 126:
                    n = struct.unpack(">H", self._read_exact(2))[0]
                elif n == 127:
                    n = struct.unpack(">Q", self._read_exact(8))[0]
                if n > self.MAX_MESSAGE:
                    self.close(1009)
                    return
                mask = self._read_exact(4) if masked else None
                payload = self._read_exact(n)
                if mask:
                    payload = bytes(c ^ mask[i % 4] for i, c in enumerate(payload))
                if opcode == 0x8:
                    code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1000
                    self.close(code if 1000 <= code < 5000 else 1000)
                    return
                if opcode == 0x9:
                    with self._lock:
                        if not self.closed:
                            self._write(self.frame(0xA, payload))
                    continue
                if opcode == 0xA:
                    continue
                if opcode in (0x1, 0x2):
                    parts, kind = [payload], opcode
                elif opcode == 0x0 and kind is not None:
                    parts.append(payload)
                else:
                    self.close(1002)
                    return
                if fin:
                    on_message(kind, b"".join(parts))
                    parts, kind = [], None
        except (EOFError, OSError, ValueError):
            pass
        finally:
            self.closed = True


# ---------------------------------------------------------------- the engine

class Interrupted(Exception):
    pass


class NodeFailure(Exception):
    def __init__(self, message, exc_type="RuntimeError"):
        super().__init__(message)
        self.exc_type = exc_type


def now_ms():
    return int(time.time() * 1000)


def node_key(node_id):
    return (0, int(node_id), "") if str(node_id).isdigit() else (1, 0, str(node_id))


def is_link(value, prompt):
    return (isinstance(value, list) and len(value) == 2 and isinstance(value[0], str)
            and isinstance(value[1], int) and not isinstance(value[1], bool))


class Engine:
    def __init__(self, base, options, config):
        self.base = base
        self.options = options
        self.config = config
        d = options.dirs
        self.output_dir = os.path.abspath(d.get("output", os.path.join(base, "output")))
        self.input_dir = os.path.abspath(d.get("input", os.path.join(base, "input")))
        self.temp_dir = os.path.abspath(d.get("temp", os.path.join(base, "temp")))
        self.user_dir = os.path.abspath(d.get("user", os.path.join(base, "user")))
        self.models_dir = os.path.join(base, "models")
        self.custom_nodes_dir = os.path.join(base, "custom_nodes")
        self.lock = threading.RLock()
        self.cond = threading.Condition(self.lock)
        self.sockets = {}
        self.pending = []
        self.running = None
        self.running_node = None
        self.history = {}
        self.number = 0
        self.interrupt = threading.Event()
        self.cache = {}
        self.loaded_models = set()
        self.registry = self._build_registry()
        self.held_runs = []
        self.held_prompts = 0
        self.requests = []
        self.open_sockets = 0

    # -- what a test may ask of the engine itself

    def note_request(self, method, path):
        with self.lock:
            self.requests.append([method, path])
            del self.requests[:-2000]

    def wait_while(self, knob, stop=None):
        """Returns once the knob is cleared; `stop` (when given) is called between looks."""
        while self.config.flag(knob):
            if stop:
                stop()
            time.sleep(0.02)

    def state_view(self):
        with self.lock:
            return {"held_runs": list(self.held_runs), "held_prompts": self.held_prompts,
                    "requests": [list(r) for r in self.requests], "open_sockets": self.open_sockets,
                    "failed_writes": dict(failed_writes)}

    # -- registry

    def _build_registry(self):
        wanted = self.config.names("NODES")
        names = list(CORE_DEFAULT) if wanted is None else list(wanted)
        for folder in self.loaded_extensions():
            names += EXTENSION_FOLDERS[folder]
        reg = {}
        for name in names:
            shape = CORE_SHAPES.get(name) or EXTENSION_SHAPES.get(name) or generic_shape(name)
            reg[name] = json.loads(json.dumps(shape))
        return reg

    def present_extensions(self):
        return [f for f in EXTENSION_FOLDERS if os.path.isdir(os.path.join(self.custom_nodes_dir, f))]

    def failed_extensions(self):
        failing = self.config.names("IMPORT_FAILS") or []
        return [f for f in self.present_extensions() if f in failing]

    def loaded_extensions(self):
        failed = self.failed_extensions()
        return [f for f in self.present_extensions() if f not in failed]

    def list_files(self, folder, exts=None):
        try:
            names = sorted(os.listdir(folder))
        except OSError:
            return []
        return [n for n in names if os.path.isfile(os.path.join(folder, n))
                and (exts is None or n.lower().endswith(exts))]

    def checkpoints(self):
        return self.list_files(os.path.join(self.models_dir, "checkpoints"), MODEL_EXTENSIONS)

    def motion_modules(self):
        found = self.list_files(os.path.join(self.models_dir, "animatediff_models"), MODEL_EXTENSIONS)
        found += self.list_files(os.path.join(self.custom_nodes_dir, "ComfyUI-AnimateDiff-Evolved", "models"),
                                 MODEL_EXTENSIONS)
        return sorted(set(found))

    def object_info(self, name):
        shape = json.loads(json.dumps(self.registry[name]))
        req = shape["input"].get("required", {})
        if name == "CheckpointLoaderSimple" and "ckpt_name" in req:
            req["ckpt_name"][0] = self.checkpoints()
        elif name == "LoadImage" and "image" in req:
            req["image"][0] = self.list_files(self.input_dir, (".png", ".jpg", ".jpeg", ".webp", ".gif"))
        elif name == "ADE_AnimateDiffLoaderWithContext" and "model_name" in req:
            req["model_name"][0] = self.motion_modules()
        return shape

    # -- WebSocket fan-out

    def add_socket(self, conn):
        with self.lock:
            self.sockets[conn.sid] = conn
            self.open_sockets += 1

    def remove_socket(self, sid):
        # The real server forgets the client id even when a newer socket took it over.
        with self.lock:
            self.sockets.pop(sid, None)
            self.open_sockets -= 1

    def _targets(self, sid):
        with self.lock:
            if sid is None:
                return list(self.sockets.values())
            conn = self.sockets.get(sid)
            return [conn] if conn else []

    def send(self, kind, data, sid=None):
        text = json.dumps({"type": kind, "data": data})
        for conn in self._targets(sid):
            conn.send_text(text)

    def send_preview(self, sid, meta):
        for conn in self._targets(sid):
            if conn.metadata_previews:
                blob = json.dumps(dict(meta, image_type="image/png")).encode()
                conn.send_binary(struct.pack(">II", 4, len(blob)) + blob + PREVIEW_PNG)
            else:
                conn.send_binary(struct.pack(">II", 1, 2) + PREVIEW_PNG)

    def queue_remaining(self):
        with self.lock:
            return len(self.pending) + (1 if self.running else 0)

    def send_status(self, sid=None, with_sid=False):
        data = {"status": {"exec_info": {"queue_remaining": self.queue_remaining()}}}
        if with_sid:
            data["sid"] = sid
        self.send("status", data, sid)

    # -- queue

    def enqueue(self, prompt, extra, outputs, client_id, prompt_id, front):
        with self.cond:
            number = self.number
            self.number += 1
            if front:
                number = -number
            item = {"number": number, "prompt_id": prompt_id, "prompt": prompt, "extra": extra,
                    "outputs": outputs, "client_id": client_id, "ready": False}
            self.pending.append(item)
        # Announced before the worker may take it, so no run can finish ahead of its own status.
        self.send_status()
        with self.cond:
            item["ready"] = True
            self.cond.notify_all()
        return number

    @staticmethod
    def queue_tuple(item):
        return [item["number"], item["prompt_id"], item["prompt"], item["extra"], item["outputs"]]

    def queue_view(self):
        with self.lock:
            running = [self.queue_tuple(self.running)] if self.running else []
            pending = [self.queue_tuple(i) for i in sorted(self.pending, key=lambda i: i["number"])]
        return {"queue_running": running, "queue_pending": pending}

    def history_view(self, prompt_id=None, max_items=None, offset=0):
        now = time.monotonic()
        holding = self.config.flag("HOLD_HISTORY")
        with self.lock:
            if not holding:
                for v in self.history.values():
                    v["held"] = False
            visible = [(k, v) for k, v in self.history.items() if v["visible_at"] <= now and not v["held"]]
        if prompt_id is not None:
            return {k: v["entry"] for k, v in visible if k == prompt_id}
        if offset:
            visible = visible[offset:]
        if max_items is not None:
            visible = visible[-max_items:] if max_items > 0 else []
        return {k: v["entry"] for k, v in visible}

    def worker(self):
        while True:
            with self.cond:
                while not any(i["ready"] for i in self.pending):
                    self.cond.wait()
                item = min((i for i in self.pending if i["ready"]), key=lambda i: i["number"])
                self.pending.remove(item)
                self.running = item
                self.interrupt.clear()
            self.send_status()
            try:
                Run(self, item).execute()
            except Exception:  # a bug here must not stop the queue
                log("!!! test engine internal error", err=True)
                log(traceback.format_exc().rstrip(), err=True)
                with self.lock:
                    self.running = None
                    self.running_node = None


class Run:
    """One prompt on the worker thread, sending what the real server sends."""

    def __init__(self, engine, item):
        self.e = engine
        self.item = item
        self.pid = item["prompt_id"]
        self.cid = item["client_id"]
        self.prompt = item["prompt"]
        self.messages = []
        self.outputs = {}
        self.states = {}
        self.values = {}
        self.executed = []
        self.previews = 0
        self.cfg = engine.config

    # -- messages

    def add_message(self, kind, data):
        data = dict(data, timestamp=now_ms())
        self.messages.append([kind, data])
        self.send_client(kind, data)

    def send_client(self, kind, data):
        if self.cid is not None:
            self.e.send(kind, data, self.cid)
        elif self.cfg.flag("CLIENT_MESSAGES_TO_ALL"):
            self.e.send(kind, data)

    def set_state(self, node_id, value, maximum, state):
        self.states[node_id] = {"value": value, "max": maximum, "state": state, "node_id": node_id,
                                "prompt_id": self.pid, "display_node_id": node_id, "parent_node_id": None,
                                "real_node_id": node_id}
        self.e.send("progress_state", {"prompt_id": self.pid, "nodes": json.loads(json.dumps(self.states))},
                    self.cid)

    # -- order and cache

    def order(self):
        seen, out = set(), []

        def visit(nid):
            if nid in seen or nid not in self.prompt:
                return
            seen.add(nid)
            for v in self.prompt[nid].get("inputs", {}).values():
                if is_link(v, self.prompt):
                    visit(v[0])
            out.append(nid)

        for nid in self.item["outputs"]:
            visit(nid)
        return out

    def signatures(self, order):
        sigs = {}
        for nid in order:
            node = self.prompt[nid]
            parts = {}
            for k, v in node.get("inputs", {}).items():
                parts[k] = ["link", sigs.get(v[0], v[0]), v[1]] if is_link(v, self.prompt) else ["value", v]
            if node.get("class_type") == "LoadImage":
                try:
                    parts["#mtime"] = os.stat(os.path.join(self.e.input_dir, str(parts["image"][1]))).st_mtime_ns
                except (OSError, KeyError, IndexError):
                    pass
            sigs[nid] = json.dumps([node.get("class_type"), parts], sort_keys=True, default=str)
        return sigs

    # -- execution

    def execute(self):
        t0 = time.monotonic()
        e = self.e
        self.add_message("execution_start", {"prompt_id": self.pid})
        order = self.order()
        sigs = self.signatures(order)
        use_cache = e.options.cache and not self.cfg.flag("NO_CACHE")
        cached = [n for n in order if use_cache and n in e.cache and e.cache[n][0] == sigs[n]]
        self.add_message("execution_cached", {"nodes": cached, "prompt_id": self.pid})
        status = "success"
        current = None
        try:
            for nid in order:
                node = self.prompt[nid]
                if nid in cached:
                    self.values[nid] = e.cache[nid][1]
                    ui = e.cache[nid][2]
                    if ui is not None:
                        self.send_client("executed", {"node": nid, "display_node": nid, "output": ui,
                                                      "prompt_id": self.pid})
                        self.outputs[nid] = ui
                        self.set_state(nid, 1, 1, "finished")
                    self.executed.append(nid)
                    continue
                if e.interrupt.is_set():
                    current = nid
                    raise Interrupted()
                current = nid
                with e.lock:
                    e.running_node = nid
                self.set_state(nid, 0.0, 1.0, "running")
                self.send_client("executing", {"node": nid, "display_node": nid, "prompt_id": self.pid})
                inputs = self.resolve(node)
                ctx = NodeContext(self, nid, node)
                if self.cfg.text("FAIL_NODE") and node["class_type"] == self.cfg.text("FAIL_NODE"):
                    raise NodeFailure(self.cfg.text("FAIL_MESSAGE") or
                                      "%s failed on the test engine (forced failure)" % node["class_type"])
                result, ui = run_node(ctx, node["class_type"], inputs)
                if self.previews == 0 and self.cfg.flag("BINARY_PREVIEW"):
                    ctx.preview()
                self.values[nid] = result
                hidden = {x.lower() for x in self.cfg.names("NO_OUTPUT_REFS") or []}
                if ui is not None and (hidden & {"1", "true", "yes", "all"} or node["class_type"].lower() in hidden):
                    ui = None
                if ui is not None:
                    self.outputs[nid] = ui
                    self.send_client("executed", {"node": nid, "display_node": nid, "output": ui,
                                                  "prompt_id": self.pid})
                st = self.states.get(nid, {})
                m = st.get("max", 1.0)
                self.set_state(nid, m, m, "finished")
                e.cache[nid] = (sigs[nid], result, ui)
                self.executed.append(nid)
            self.add_message("execution_success", {"prompt_id": self.pid})
        except Interrupted:
            status = "interrupted"
            self.add_message("execution_interrupted", {
                "prompt_id": self.pid, "node_id": current, "node_type": self.prompt[current]["class_type"],
                "executed": list(self.executed)})
            log("Processing interrupted")
        except Exception as exc:  # noqa: BLE001 - a failing node is a normal outcome here
            status = "error"
            exc_type = getattr(exc, "exc_type", type(exc).__name__)
            node = self.prompt[current]
            tb = ['  File "%s", line 1, in execute\n    raise %s(%r)\n' % (os.path.join(e.base, "execution.py"),
                                                                          exc_type, str(exc))]
            self.add_message("execution_error", {
                "prompt_id": self.pid, "node_id": current, "node_type": node["class_type"],
                "executed": list(self.executed), "exception_message": str(exc), "exception_type": exc_type,
                "traceback": tb,
                "current_inputs": {k: [v] for k, v in node.get("inputs", {}).items() if not is_link(v, self.prompt)},
                "current_outputs": list(self.prompt.keys())})
            log("!!! Exception during processing !!! %s" % exc, err=True)
            log("Traceback (most recent call last):", err=True)
            log(tb[0].rstrip("\n"), err=True)
            log("%s: %s" % (exc_type, exc), err=True)
        finally:
            keep = set(self.prompt)
            for k in list(e.cache):
                if k not in keep:
                    del e.cache[k]
            if status == "interrupted":
                e.interrupt.clear()
        entry = {
            "prompt": Engine.queue_tuple(self.item),
            "outputs": self.outputs,
            "status": {"status_str": "success" if status == "success" else "error",
                       "completed": status == "success", "messages": self.messages},
            "meta": {nid: {"node_id": nid, "display_node": nid, "parent_node": None, "real_node_id": nid}
                     for nid in self.outputs},
        }
        delay = max(0.0, self.cfg.number("HISTORY_DELAY", 0.0))
        with e.lock:
            e.history[self.pid] = {"entry": entry, "visible_at": time.monotonic() + delay,
                                   "held": self.cfg.flag("HOLD_HISTORY")}
            while len(e.history) > 10000:
                e.history.pop(next(iter(e.history)))
            e.running = None
            e.running_node = None
        if not self.cfg.flag("QUIET_FINISH"):
            log("Prompt executed in %.2f seconds" % (time.monotonic() - t0))
        e.send_status()
        self.send_client("executing", {"node": None, "prompt_id": self.pid})

    def resolve(self, node):
        out = {}
        for k, v in node.get("inputs", {}).items():
            if is_link(v, self.prompt):
                src = self.values.get(v[0])
                out[k] = src[v[1]] if isinstance(src, tuple) and v[1] < len(src) else None
            else:
                out[k] = v
        return out


class NodeContext:
    def __init__(self, run, node_id, node):
        self.run = run
        self.e = run.e
        self.node_id = node_id
        self.node = node

    @property
    def title(self):
        meta = self.node.get("_meta")
        return meta.get("title") if isinstance(meta, dict) else None

    def check_interrupt(self):
        if self.e.interrupt.is_set():
            raise Interrupted()

    def preview(self):
        self.run.previews += 1
        self.e.send_preview(self.run.cid, {"node_id": self.node_id, "prompt_id": self.run.pid,
                                           "display_node_id": self.node_id, "parent_node_id": None,
                                           "real_node_id": self.node_id})

    def progress(self, value, maximum):
        self.run.set_state(self.node_id, value, maximum, "running")
        self.e.send("progress", {"value": value, "max": maximum, "prompt_id": self.run.pid, "node": self.node_id},
                    self.run.cid)

    def steps(self, total, seconds_each=None, previews=True):
        """A sampling loop: tqdm bar on stderr, progress messages, interruptible."""
        total = max(1, int(total))
        each = self.run.cfg.number("STEP_SECONDS", 0.01) if seconds_each is None else seconds_each
        bar = Bar(total, self.run.cfg.flag("TQDM_CR"))
        try:
            for i in range(total):
                self.check_interrupt()
                if i == total - 1:
                    self.hold()
                if each > 0:
                    time.sleep(each)
                self.check_interrupt()
                bar.update(i + 1)
                self.progress(i + 1, total)
                if previews and self.run.cfg.flag("BINARY_PREVIEW"):
                    self.preview()
        finally:
            bar.close()

    def hold(self):
        """Waits here while HOLD is set, listed among the held runs."""
        if not self.run.cfg.flag("HOLD"):
            return
        e = self.e
        with e.lock:
            e.held_runs.append(self.run.pid)
        try:
            e.wait_while("HOLD", self.check_interrupt)
        finally:
            with e.lock:
                e.held_runs.remove(self.run.pid)

    def load_once(self, key, lines):
        if key in self.e.loaded_models:
            return
        for line in lines:
            log(line)
        self.e.loaded_models.add(key)

    # -- output files

    def save_path(self, prefix, kind="output"):
        root = self.e.output_dir if kind == "output" else self.e.temp_dir
        prefix = str(prefix or "ComfyUI").replace("\\", "/")
        subfolder, _, name = prefix.rpartition("/")
        folder = os.path.abspath(os.path.join(root, subfolder))
        if os.path.commonpath([root, folder]) != root:
            raise NodeFailure("**** ERROR: Saving image outside the output folder is not allowed.\n"
                              " full_output_folder: %s\n         output_dir: %s" % (folder, root), "Exception")
        os.makedirs(folder, exist_ok=True)
        pattern = re.compile(r"^%s_(\d{5})[_.]" % re.escape(name))
        counter = 0
        for n in os.listdir(folder):
            m = pattern.match(n)
            if m:
                counter = max(counter, int(m.group(1)))
        return folder, name, subfolder, counter + 1

    def write(self, folder, filename, data):
        with open(os.path.join(folder, filename), "wb") as f:
            f.write(data)


class Bar:
    """tqdm's look on a pipe, with a line per update unless asked for carriage returns."""

    def __init__(self, total, carriage_returns):
        self.total = total
        self.cr = carriage_returns
        self.start = time.monotonic()
        self.emit(0)

    @staticmethod
    def clock(seconds):
        seconds = int(seconds)
        return "%02d:%02d" % (seconds // 60, seconds % 60)

    def emit(self, n):
        pct = int(100 * n / self.total)
        filled = n * 10 // self.total
        part = (n * 100 // self.total) % 10 if filled < 10 else 0
        bar = "#" * filled + (str(part) if part else "")
        bar = bar.ljust(10)
        elapsed = time.monotonic() - self.start
        if n == 0 or elapsed <= 0:
            tail = "[%s<?, ?it/s]" % self.clock(elapsed)
        else:
            rate = n / elapsed
            left = (self.total - n) / rate
            speed = ("%.2fit/s" % rate) if rate >= 1 else ("%.2fs/it" % (1 / rate))
            tail = "[%s<%s, %s]" % (self.clock(elapsed), self.clock(left), speed)
        line = "%3d%%|%s| %d/%d %s" % (pct, bar, n, self.total, tail)
        if self.cr:
            log_raw("\r" + line)
        else:
            log(line, err=True)

    def update(self, n):
        self.emit(n)

    def close(self):
        if self.cr:
            log_raw("\n")


# ---------------------------------------------------------------- node behaviour

def _int(v, default):
    try:
        return int(v)
    except (TypeError, ValueError):
        return default


def _float(v, default):
    try:
        return float(v)
    except (TypeError, ValueError):
        return default


def _audio_seconds(ctx, audio):
    return ctx.run.cfg.number("AUDIO_SECONDS", 0) or audio.get("seconds", 1.0)


def _audio_amplitude(ctx, audio):
    """The clip's loudness; clips made longer than their graph asked differ by their run too, so
    that two runs of one graph give two files."""
    amplitude = audio.get("amplitude", 8000)
    if not ctx.run.cfg.number("AUDIO_SECONDS", 0):
        return amplitude
    return amplitude - int(hashlib.sha256(str(ctx.run.pid).encode()).hexdigest()[:6], 16) % 2000


def _image_files(ctx, images, prefix, kind, extra_text=None):
    images = images or {"w": 64, "h": 64, "batch": 1, "rgb": (128, 128, 128), "vary": 0}
    size = min(int(ctx.run.cfg.number("IMAGE_SIZE", 0)), 4096)
    folder, name, subfolder, counter = ctx.save_path(prefix, kind)
    refs = []
    text = {"prompt": json.dumps(ctx.run.prompt)}
    if extra_text:
        text.update(extra_text)
    for b in range(max(1, min(int(images.get("batch", 1)), 64))):
        filename = "%s_%05d_.png" % (name, counter + b)
        if size > 0:
            data = noise_png_bytes(size, size, images.get("vary", 0) + b + counter, text)
        else:
            data = png_bytes(images["w"], images["h"], images.get("rgb", (128, 128, 128)), text,
                             images.get("vary", 0) + b)
        ctx.write(folder, filename, data)
        refs.append({"filename": filename, "subfolder": subfolder, "type": kind})
    return refs


def run_node(ctx, cls, inp):
    """Returns (outputs tuple, ui dict or None)."""
    e = ctx.e
    if cls == "CheckpointLoaderSimple":
        name = inp.get("ckpt_name")
        ctx.load_once(("ckpt", name), [
            "model weight dtype torch.float32, manual cast: None",
            "model_type EPS",
            "Using split attention in VAE",
            "Using split attention in VAE",
            "VAE load device: cpu, offload device: cpu, dtype: torch.float32",
            "Requested to load SD1ClipModel",
            "loaded completely 9.5367431640625e+25 235.84423828125 True",
            "CLIP/text encoder model load device: cpu, offload device: cpu, current: cpu, dtype: torch.float16",
        ])
        return ({"model": name}, {"clip": name}, {"vae": name}), None
    if cls == "CLIPTextEncode":
        return ({"cond": str(inp.get("text", ""))},), None
    if cls == "EmptyLatentImage":
        return ({"w": _int(inp.get("width"), 512), "h": _int(inp.get("height"), 512),
                 "batch": _int(inp.get("batch_size"), 1)},), None
    if cls == "KSampler":
        latent = dict(inp.get("latent_image") or {"w": 512, "h": 512, "batch": 1})
        log("Requested to load BaseModel")
        log("loaded completely 9.5367431640625e+25 1639.406135559082 True")
        ctx.steps(_int(inp.get("steps"), 20))
        latent["seed"] = _int(inp.get("seed"), 0)
        model = inp.get("model") or {}
        if isinstance(model, dict) and model.get("motion"):
            latent["video"] = True
        return (latent,), None
    if cls == "VAEDecode":
        lat = inp.get("samples") or {"w": 512, "h": 512, "batch": 1}
        seed = _int(lat.get("seed"), 0)
        rnd = random.Random(seed)
        return ({"w": lat.get("w", 512), "h": lat.get("h", 512), "batch": lat.get("batch", 1),
                 "rgb": (rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)), "vary": seed % 256},), None
    if cls == "EmptyImage":
        c = _int(inp.get("color"), 0)
        return ({"w": _int(inp.get("width"), 512), "h": _int(inp.get("height"), 512),
                 "batch": _int(inp.get("batch_size"), 1), "rgb": ((c >> 16) & 255, (c >> 8) & 255, c & 255),
                 "vary": 0},), None
    if cls == "LoadImage":
        name = str(inp.get("image", ""))
        path = os.path.join(e.input_dir, name)
        if not os.path.isfile(path):
            raise NodeFailure("Invalid image file: %s" % name, "FileNotFoundError")
        return ({"w": 64, "h": 64, "batch": 1, "rgb": (90, 90, 90), "vary": 0}, {"mask": name}), None
    if cls == "SaveImage":
        return (), {"images": _image_files(ctx, inp.get("images"), inp.get("filename_prefix", "ComfyUI"), "output")}
    if cls == "PreviewImage":
        suffix = "".join(random.choice("abcdefghijklmnopqrstupvxyz") for _ in range(5))
        return (), {"images": _image_files(ctx, inp.get("images"), "ComfyUI_temp_" + suffix, "temp")}
    if cls == "SaveImageWebsocket":
        images = inp.get("images") or {"batch": 1}
        total = max(1, int(images.get("batch", 1)))
        for i in range(total):
            ctx.check_interrupt()
            ctx.progress(i, total)
            ctx.preview()
        ctx.progress(total, total)
        return (), None
    if cls == "EmptyAudio":
        return ({"seconds": _float(inp.get("duration"), 1.0), "rate": _int(inp.get("sample_rate"), 44100),
                 "channels": _int(inp.get("channels"), 2), "freq": 440.0},), None
    if cls == "SaveAudio":
        audio = inp.get("audio") or {"seconds": 1.0, "rate": 44100, "channels": 1}
        folder, name, subfolder, counter = ctx.save_path(inp.get("filename_prefix", "audio/ComfyUI"))
        filename = "%s_%05d_.wav" % (name, counter)
        write_wav(os.path.join(folder, filename), _audio_seconds(ctx, audio), audio.get("rate", 44100),
                  audio.get("channels", 1), audio.get("freq", 440.0), _audio_amplitude(ctx, audio))
        return (), {"audio": [{"filename": filename, "subfolder": subfolder, "type": "output"}]}
    if cls == "AudioLDM2Node":
        ctx.load_once("audioldm2", [
            "Loading pipeline components...: 100%|##########| 7/7 [00:00<00:00, 12.34it/s]",
        ])
        ctx.steps(10)
        rate = _int(inp.get("sample_rate"), 16000)
        return ({"seconds": _float(inp.get("duration"), 10.0), "rate": rate, "channels": 1,
                 # Whole periods of so few samples repeat often; the loudness tells seeds apart too.
                 "freq": 220.0 + _int(inp.get("seed"), 0) % 400,
                 "amplitude": 6000 + _int(inp.get("seed"), 0) % 2000}, rate), None
    if cls == "SaveAudioNode":
        audio = inp.get("waveforms") or {"seconds": 1.0, "rate": 16000, "channels": 1}
        rate = _int(inp.get("sample_rate"), audio.get("rate", 16000))
        ext = str(inp.get("extension") or "wav").lower()
        folder, name, subfolder, counter = ctx.save_path(inp.get("filename", "audio"))
        filename = "%s_%05d_.%s" % (name, counter, "wav" if ext not in ("wav",) else ext)
        write_wav(os.path.join(folder, filename), _audio_seconds(ctx, audio), rate, 1, audio.get("freq", 440.0),
                  _audio_amplitude(ctx, audio))
        return (), {"audio": [{"filename": filename, "subfolder": subfolder, "type": "output"}]}
    if cls == "ParlerTTS_LoadModel":
        repo = str(inp.get("repo_id", ""))
        ctx.load_once(("parler", repo), [
            "Fetching 7 files: 100%|##########| 7/7 [00:00<00:00, 3497.44it/s]",
            "Loading weights for %s" % repo,
        ])
        return ({"repo": repo},), None
    if cls == "ParlerTTS_Sampler":
        text = str(inp.get("prompt", ""))
        ctx.steps(5)
        return ({"seconds": min(30.0, max(1.0, 0.06 * len(text))), "rate": 44100, "channels": 1,
                 "freq": 330.0},), None
    if cls == "ADE_AnimateDiffUniformContextOptions":
        return ({"context_length": inp.get("context_length")},), None
    if cls == "ADE_AnimateDiffLoaderWithContext":
        name = inp.get("model_name")
        ctx.load_once(("motion", name), ["[AnimateDiffEvo] - \x1b[0;32mINFO\x1b[0m - Loading motion module %s" % name])
        model = dict(inp.get("model") or {})
        model["motion"] = name
        return (model,), None
    if cls == "VHS_VideoCombine":
        images = inp.get("images") or {"w": 64, "h": 64, "batch": 8}
        fmt = str(inp.get("format") or "video/h264-mp4")
        rate = _float(inp.get("frame_rate"), _float(inp.get("fps"), 8.0))
        kind = "output" if inp.get("save_output", True) not in (False, "false") else "temp"
        folder, name, subfolder, counter = ctx.save_path(inp.get("filename_prefix", "AnimateDiff"), kind)
        ext = {"image/gif": "gif", "image/webp": "webp", "video/webm": "webm"}.get(fmt, "mp4")
        filename = "%s_%05d.%s" % (name, counter, ext)
        frames = int(images.get("batch", 8))
        if ext == "gif":
            data = gif_bytes()
        elif ext == "webm":
            data = webm_bytes(ctx.run.pid)
        elif ext == "webp":
            data = png_bytes(images.get("w", 64), images.get("h", 64))
        else:
            data = mp4_bytes("test engine video %dx%d %d frames %s" % (
                images.get("w", 64), images.get("h", 64), frames, ctx.run.pid))
            padded = int(ctx.run.cfg.number("VIDEO_BYTES", 0))
            if padded > len(data) + 8:
                data += struct.pack(">I", padded - len(data)) + b"free" + bytes(padded - len(data) - 8)
        ctx.write(folder, filename, data)
        full = os.path.join(folder, filename)
        ref = {"filename": filename, "subfolder": subfolder, "type": kind, "format": fmt, "frame_rate": rate,
               "workflow": "%s_%05d.png" % (name, counter), "fullpath": full}
        return ((True, [full]),), {"gifs": [ref]}
    # A registered class without behaviour of its own passes its first input on.
    shape = e.registry.get(cls, {})
    first = next(iter(inp.values()), None)
    return tuple(first for _ in shape.get("output", [])), None


# ---------------------------------------------------------------- prompt validation

def error_body(kind, message, details="", extra=None, node_errors=None):
    return {"error": {"type": kind, "message": message, "details": details, "extra_info": extra or {}},
            "node_errors": node_errors or {}}


def unknown_node_body(kind, nid, node):
    """The refusal of a graph whose node `nid` has a class nobody registered: "invalid_prompt" as
    0.3.64 words it, or "missing_node_type" as other versions do."""
    cls = str(node.get("class_type", "Unknown"))
    if kind == "missing_node_type":
        title = node.get("_meta", {}).get("title", cls) if isinstance(node.get("_meta"), dict) else cls
        return error_body("missing_node_type", "Node '%s' not found. The custom node may not be installed." % title,
                          "Node ID '#%s'" % nid, {"node_id": nid, "class_type": cls, "node_title": title})
    return error_body("invalid_prompt", "Cannot execute because node %s does not exist." % cls, "Node ID '#%s'" % nid)


def range_errors(shape, inputs, prompt):
    """The server's own checks of number inputs against the min and max of their class."""
    spec = shape.get("input", {})
    configs = dict(spec.get("required", {}), **(spec.get("optional") or {}))
    errs = []
    for name, config in configs.items():
        if name not in inputs or is_link(inputs[name], prompt):
            continue
        if not (isinstance(config, list) and len(config) > 1 and config[0] in ("INT", "FLOAT")
                and isinstance(config[1], dict)):
            continue
        try:
            value = int(inputs[name]) if config[0] == "INT" else float(inputs[name])
        except (TypeError, ValueError):
            continue
        limits = config[1]
        extra = {"input_name": name, "input_config": config, "received_value": value}
        if "min" in limits and value < limits["min"]:
            errs.append({"type": "value_smaller_than_min", "message": "Value %s smaller than min of %s" % (
                value, limits["min"]), "details": name, "extra_info": extra})
        elif "max" in limits and value > limits["max"]:
            errs.append({"type": "value_bigger_than_max", "message": "Value %s bigger than max of %s" % (
                value, limits["max"]), "details": name, "extra_info": extra})
    return errs


def validate(engine, prompt):
    """Returns (status, body, outputs). Status 200 means accepted."""
    cfg = engine.config
    for nid, node in prompt.items():
        if not isinstance(node, dict) or "class_type" not in node:
            return 400, error_body("invalid_prompt",
                                   "Cannot execute because a node is missing the class_type property.",
                                   "Node ID '#%s'" % nid), None
        if node["class_type"] not in engine.registry:
            return 400, unknown_node_body(cfg.text("UNKNOWN_NODE_ERROR"), nid, node), None
    outputs = sorted((nid for nid, node in prompt.items() if engine.registry[node["class_type"]].get("output_node")),
                     key=node_key)
    if not outputs:
        return 400, error_body("prompt_no_outputs", "Prompt has no outputs"), None

    checked = {}

    def node_errors_of(nid):
        node = prompt[nid]
        cls = node["class_type"]
        shape = engine.registry[cls]
        inputs = node.get("inputs", {}) if isinstance(node.get("inputs"), dict) else {}
        errs = []
        for name in shape.get("input", {}).get("required", {}):
            if name not in inputs:
                errs.append({"type": "required_input_missing", "message": "Required input is missing",
                             "details": name, "extra_info": {"input_name": name}})
        errs += range_errors(shape, inputs, prompt)
        for name, value in inputs.items():
            if is_link(value, prompt) and value[0] not in prompt:
                errs.append({"type": "exception_during_validation", "message": "Exception when validating node",
                             "details": "'%s'" % value[0],
                             "extra_info": {"exception_type": "KeyError", "traceback": []}})
        if cfg.flag("CHECK_MODELS"):
            for key, choices in (("ckpt_name", engine.checkpoints), ("model_name", engine.motion_modules)):
                if key in inputs and cls in ("CheckpointLoaderSimple", "ADE_AnimateDiffLoaderWithContext"):
                    listed = choices()
                    if inputs[key] not in listed:
                        errs.append({"type": "value_not_in_list", "message": "Value not in list",
                                     "details": "%s: '%s' not in %s" % (key, inputs[key], listed),
                                     "extra_info": {"input_name": key, "input_config": [listed, {}],
                                                    "received_value": inputs[key]}})
        return errs

    node_errors = {}
    good = []
    failed = []
    for out in outputs:
        stack, seen, bad = [out], set(), False
        while stack:
            nid = stack.pop()
            if nid in seen:
                continue
            seen.add(nid)
            if nid not in checked:
                checked[nid] = node_errors_of(nid)
            if checked[nid]:
                bad = True
                entry = node_errors.setdefault(nid, {"errors": checked[nid], "dependent_outputs": [],
                                                     "class_type": prompt[nid]["class_type"]})
                if out not in entry["dependent_outputs"]:
                    entry["dependent_outputs"].append(out)
            for v in prompt[nid].get("inputs", {}).values():
                if is_link(v, prompt) and v[0] in prompt:
                    stack.append(v[0])
        if bad:
            failed.append(out)
        else:
            good.append(out)
    if not good:
        own = [x for out in failed for x in checked.get(out) or []]
        details = "\n".join("%s: %s" % (x["message"], x["details"]) for x in own)
        return 400, error_body("prompt_outputs_failed_validation", "Prompt outputs failed validation", details,
                               node_errors=node_errors), None
    return 200, node_errors, good


# ---------------------------------------------------------------- HTTP

LOOPBACK_HOSTS = ("127.0.0.1", "localhost", "::1", "[::1]")


def host_part(netloc):
    netloc = netloc.strip().lower()
    if netloc.startswith("["):
        return netloc[: netloc.find("]") + 1]
    return netloc.rsplit(":", 1)[0] if netloc.count(":") == 1 else netloc


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "Python/3.11 aiohttp/3.12.15"
    sys_version = ""
    engine = None  # set by serve()

    def log_message(self, fmt, *args):  # the real server does not log requests
        pass

    def version_string(self):
        return self.server_version

    # -- replies

    def reply(self, status, body=b"", ctype="application/octet-stream", headers=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def reply_json(self, value, status=200):
        self.reply(status, json.dumps(value), "application/json; charset=utf-8")

    def reply_text(self, status, text):
        self.reply(status, text, "text/plain; charset=utf-8")

    def not_found(self):
        self.reply_text(404, "404: Not Found")

    def not_allowed(self, allow="GET"):
        self.reply(405, "405: Method Not Allowed", "text/plain; charset=utf-8", {"Allow": allow})

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def json_body(self):
        raw = self.body()
        try:
            return json.loads(raw.decode("utf-8")) if raw.strip() else None
        except (ValueError, UnicodeDecodeError):
            return None

    # -- dispatch

    def origin_refused(self):
        origin = self.headers.get("Origin")
        host = self.headers.get("Host")
        if origin is None or not host or host_part(host) not in LOOPBACK_HOSTS:
            return False
        netloc = urllib.parse.urlsplit(origin).netloc
        return netloc.lower() != host.strip().lower()

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        if path.startswith("/api/"):
            path = path[4:]
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        return path, {k: v[0] for k, v in query.items()}

    def handle_any(self):
        if urllib.parse.urlsplit(self.path).path == "/test_engine/state":
            return self.reply_json(self.engine.state_view()) if self.command == "GET" else self.not_allowed()
        if urllib.parse.urlsplit(self.path).path == "/test_engine/print":
            if self.command != "GET":
                return self.not_allowed()
            query = self.route()[1]
            try:
                data = bytes.fromhex(query.get("hex", ""))
            except ValueError:
                return self.reply_text(400, "hex expected")
            return self.reply_json({"written": log_bytes(data, query.get("stream") == "stderr")})
        self.engine.note_request(self.command, self.path)
        if self.origin_refused():
            self.body()
            self.reply_text(403, "403: Forbidden")
            return
        path, query = self.route()
        method = self.command
        handler = getattr(self, "_%s_%s" % (method.lower(), ROUTES.get(path, "")), None) if path in ROUTES else None
        if handler is None:
            for prefix, name in PREFIX_ROUTES:
                if path.startswith(prefix) and len(path) > len(prefix):
                    handler = getattr(self, "_%s_%s" % (method.lower(), name), None)
                    if handler:
                        return handler(urllib.parse.unquote(path[len(prefix):]), query)
                    break
        if handler is not None:
            return handler(query)
        if method in ("POST", "PUT", "DELETE", "PATCH"):
            self.body()
        if method in ("GET", "HEAD"):
            self.not_found()
        else:
            self.not_allowed()

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any

    # -- routes

    def _get_root(self, q):
        self.reply(200, "<!doctype html><title>ComfyUI (test engine)</title><p>API only.</p>\n", "text/html")

    def _get_ws(self, q):
        e = self.engine
        if self.headers.get("Upgrade", "").lower() != "websocket":
            self.reply_text(400, 'No WebSocket UPGRADE hdr: %s\n Can "Upgrade" only to "WebSocket".'
                            % self.headers.get("Upgrade"))
            return
        key = self.headers.get("Sec-WebSocket-Key")
        if not key or "upgrade" not in self.headers.get("Connection", "").lower():
            self.reply_text(400, "Bad WebSocket handshake")
            return
        self.send_response(101, "Switching Protocols")
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "upgrade")
        self.send_header("Sec-WebSocket-Accept", ws_accept_key(key.strip()))
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        sid = q.get("clientId") or uuid.uuid4().hex
        drop = int(e.config.number("DROP_WS_AFTER", 0))
        conn = WsConn(self.connection, self.rfile, sid, drop if drop > 0 else 0)
        e.add_socket(conn)
        try:
            e.send_status(sid, with_sid=True)
            with e.lock:
                running = e.running
                node = e.running_node
            if running and node is not None and running["client_id"] == sid:
                e.send("executing", {"node": node}, sid)
            nested = int(e.config.number("WS_NESTED", 0))
            if nested > 0:
                conn.send_text("[" * nested + "]" * nested)
                conn.send_text(json.dumps({"type": "progress", "data": {
                    "value": 1, "max": 1, "prompt_id": "after-nested", "node": "after-nested"}}))
            flood = int(e.config.number("WS_FLOOD", 0))
            for i in range(flood):
                if not conn.send_text(json.dumps({"type": "progress", "data": {
                        "value": i + 1, "max": flood, "prompt_id": "flood", "node": "flood"}})):
                    break

            def on_message(kind, payload):
                if kind != 0x1:
                    return
                try:
                    msg = json.loads(payload.decode("utf-8"))
                except (ValueError, UnicodeDecodeError):
                    return
                if isinstance(msg, dict) and msg.get("type") == "feature_flags":
                    data = msg.get("data") if isinstance(msg.get("data"), dict) else {}
                    conn.metadata_previews = bool(data.get("supports_preview_metadata"))
                    conn.send_text(json.dumps({"type": "feature_flags", "data": {
                        "supports_preview_metadata": True, "max_upload_size": 104857600}}))

            conn.read_messages(on_message)
        finally:
            e.remove_socket(sid)
            conn.close()

    def _get_prompt(self, q):
        self.reply_json({"exec_info": {"queue_remaining": self.engine.queue_remaining()}})

    def _post_prompt(self, q):
        e = self.engine
        raw = self.body()
        log("got prompt")
        try:
            data = json.loads(raw.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            data = None
        if not isinstance(data, dict):
            return self.reply_text(500, "500 Internal Server Error\n\nServer got itself in trouble")
        refuse = e.config.text("REFUSE")
        if "prompt" not in data:
            return self.reply_json(error_body("no_prompt", "No prompt provided", "No prompt provided"), 400)
        prompt = data["prompt"]
        if not isinstance(prompt, dict):
            return self.reply_text(500, "500 Internal Server Error\n\nServer got itself in trouble")
        if e.config.flag("HOLD_PROMPTS"):
            with e.lock:
                e.held_prompts += 1
            try:
                e.wait_while("HOLD_PROMPTS")
            finally:
                with e.lock:
                    e.held_prompts -= 1
        if refuse:
            return self.refuse(refuse, prompt)
        status, result, outputs = validate(e, prompt)
        if status != 200:
            log("invalid prompt: %s" % result["error"]["message"])
            return self.reply_json(result, status)
        # The run's messages go to the client named in the body, or else in its extra_data.
        extra = dict(data.get("extra_data") or {}) if isinstance(data.get("extra_data"), dict) else {}
        if "client_id" in data:
            extra["client_id"] = data["client_id"]
        if e.config.flag("IGNORE_CLIENT_ID"):
            extra.pop("client_id", None)
        client_id = extra.get("client_id")
        if not isinstance(client_id, str):
            client_id = None
        pid = data.get("prompt_id") if isinstance(data.get("prompt_id"), str) else str(uuid.uuid4())
        number = e.enqueue(prompt, extra, outputs, client_id, pid, bool(data.get("front")))
        if e.config.flag("ANSWER_AFTER_RUN"):
            while True:
                with e.lock:
                    if pid in e.history:
                        break
                time.sleep(0.02)
        self.reply_json({"prompt_id": pid, "number": number, "node_errors": result})

    def refuse(self, kind, prompt):
        if kind == "server_error":
            return self.reply_text(500, "500 Internal Server Error\n\nServer got itself in trouble")
        first = next(iter(prompt), "1")
        node = prompt.get(first) if isinstance(prompt.get(first), dict) else {}
        body = unknown_node_body("invalid_prompt" if kind == "invalid_prompt" else "missing_node_type", first, node)
        log("invalid prompt: %s" % body["error"]["message"])
        self.reply_json(body, 400)

    def _get_queue(self, q):
        self.reply_json(self.engine.queue_view())

    def _post_queue(self, q):
        e = self.engine
        data = self.json_body() or {}
        with e.lock:
            if data.get("clear"):
                e.pending.clear()
            for pid in data.get("delete", []) if isinstance(data.get("delete"), list) else []:
                e.pending[:] = [i for i in e.pending if i["prompt_id"] != pid]
        self.reply(200)
        e.send_status()

    def _get_history(self, q):
        max_items = _int(q.get("max_items"), None) if q.get("max_items") else None
        self.reply_json(self.engine.history_view(None, max_items, _int(q.get("offset"), 0)))

    def _get_history_item(self, prompt_id, q):
        kind, _, size = (self.engine.config.text("HOSTILE_HISTORY") or "").partition(":")
        if kind == "nested":
            return self.reply(200, "[" * int(size) + "]" * int(size), "application/json")
        if kind == "huge":
            return self.stream_generated(int(size), b"[", b"0,", "application/json")
        self.reply_json(self.engine.history_view(prompt_id))

    def stream_generated(self, size, first, unit, ctype):
        """size bytes: first, then unit repeated, made while sent; the connection's end ends it."""
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        chunk = unit * ((1 << 16) // len(unit))
        try:
            self.wfile.write(first[:size])
            sent = len(first[:size])
            while sent < size:
                part = chunk[: size - sent]
                self.wfile.write(part)
                sent += len(part)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def _post_history(self, q):
        e = self.engine
        data = self.json_body() or {}
        with e.lock:
            if data.get("clear"):
                e.history.clear()
            for pid in data.get("delete", []) if isinstance(data.get("delete"), list) else []:
                e.history.pop(pid, None)
        self.reply(200)

    def _post_interrupt(self, q):
        e = self.engine
        data = self.json_body()
        target = data.get("prompt_id") if isinstance(data, dict) else None
        with e.lock:
            running = e.running
        if running and (target is None or target == running["prompt_id"]):
            log("Interrupting prompt %s" % running["prompt_id"])
            e.interrupt.set()
        self.reply(200)

    def _post_free(self, q):
        self.body()
        self.engine.loaded_models.clear()
        self.reply(200)

    def _post_refresh_checkpoints(self, q):
        self.body()
        self.not_allowed()

    def _get_object_info(self, q):
        e = self.engine
        self.reply_json({name: e.object_info(name) for name in e.registry})

    def _get_object_info_item(self, name, q):
        e = self.engine
        self.reply_json({name: e.object_info(name)} if name in e.registry else {})

    def _get_view(self, q):
        e = self.engine
        kind, _, value = (e.config.text("HOSTILE_VIEW") or "").partition(":")
        if kind == "huge":
            return self.stream_generated(int(value), b"", b"\x89PNG", "image/png")
        if kind == "redirect":
            return self.reply(302, b"", "text/plain", {"Location": value})
        filename = q.get("filename")
        if not filename:
            return self.reply(404)
        filename = os.path.normpath(filename).replace("\\", "/")
        if filename.startswith("/") or ".." in filename:
            return self.reply(400)
        kind = q.get("type") or "output"
        root = {"output": e.output_dir, "input": e.input_dir, "temp": e.temp_dir}.get(kind, e.output_dir)
        folder = os.path.abspath(os.path.join(root, q.get("subfolder") or ""))
        if os.path.commonpath([root, folder]) != root:
            return self.reply(403)
        path = os.path.join(folder, os.path.basename(filename))
        if not os.path.isfile(path):
            return self.reply(404)
        with open(path, "rb") as f:
            data = f.read()
        ctype = MIME.get(os.path.splitext(path)[1].lower(), "application/octet-stream")
        self.reply(200, data, ctype, {"Content-Disposition": 'filename="%s"' % os.path.basename(path)})

    def _get_system_stats(self, q):
        self.reply_json({
            "system": {"os": os.name, "ram_total": 8 << 30, "ram_free": 6 << 30, "comfyui_version": COMFY_VERSION,
                       "required_frontend_version": "1.27.10", "installed_templates_version": None,
                       "required_templates_version": "0.1.95", "python_version": sys.version,
                       "pytorch_version": "2.8.0+cpu", "embedded_python": True, "argv": sys.argv},
            "devices": [{"name": "cpu", "type": "cpu", "index": None, "vram_total": 8 << 30, "vram_free": 6 << 30,
                         "torch_vram_total": 8 << 30, "torch_vram_free": 6 << 30}]})

    def _get_features(self, q):
        self.reply_json({"supports_preview_metadata": True, "max_upload_size": 104857600})

    def _get_embeddings(self, q):
        self.reply_json([])

    def _get_extensions(self, q):
        self.reply_json([])

    def _get_models(self, q):
        self.reply_json(["checkpoints", "loras", "vae", "animatediff_models", "custom_nodes"])

    def _get_models_item(self, folder, q):
        if folder == "checkpoints":
            return self.reply_json(self.engine.checkpoints())
        if folder == "animatediff_models":
            return self.reply_json(self.engine.motion_modules())
        if folder in ("loras", "vae"):
            return self.reply_json(self.engine.list_files(os.path.join(self.engine.models_dir, folder),
                                                          MODEL_EXTENSIONS))
        self.reply(404)


ROUTES = {
    "/": "root", "/ws": "ws", "/prompt": "prompt", "/queue": "queue", "/history": "history",
    "/interrupt": "interrupt", "/free": "free", "/refresh_checkpoints": "refresh_checkpoints",
    "/object_info": "object_info", "/view": "view", "/system_stats": "system_stats", "/features": "features",
    "/embeddings": "embeddings", "/extensions": "extensions", "/models": "models",
}
PREFIX_ROUTES = [("/history/", "history_item"), ("/object_info/", "object_info_item"), ("/models/", "models_item")]


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def handle_error(self, request, client_address):
        # A client that hangs up mid-answer is normal here; the real server stays quiet about it too.
        if isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            return
        log("[test engine] request from %s failed:" % (client_address,), err=True)
        log(traceback.format_exc().rstrip(), err=True)

    def server_bind(self):
        # HTTPServer's own bind asks the resolver for a host name, which can stall start-up.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


# ---------------------------------------------------------------- start-up

def database_paths(engine):
    return [os.path.join(engine.user_dir, "comfyui.db"), os.path.join(engine.base, "comfyui.db")]


def open_database(engine):
    """Creates the database the real server keeps, and reports a stale one when asked to."""
    stale = engine.config.text("STALE_DB").lower()
    existed = any(os.path.exists(p) for p in database_paths(engine))
    if stale == "always" or (stale in ("1", "true", "yes", "on") and existed):
        for line in [
            "Traceback (most recent call last):",
            '  File "%s", line 1965, in _exec_single_context' % os.path.join(
                "site-packages", "sqlalchemy", "engine", "base.py"),
            "    self.dialect.do_execute(",
            "sqlite3.OperationalError: table alembic_version already exists",
            "",
            "The above exception was the direct cause of the following exception:",
            "",
            "sqlalchemy.exc.OperationalError: (sqlite3.OperationalError) table alembic_version already exists",
            "[SQL: ",
            "CREATE TABLE alembic_version (",
            "\tversion_num VARCHAR(32) NOT NULL, ",
            "\tCONSTRAINT alembic_version_pkc PRIMARY KEY (version_num)",
            ")",
            "",
            "]",
            "(Background on this error at: https://sqlalche.me/e/20/e3q8)",
        ]:
            log(line, err=True)
        return
    path = database_paths(engine)[0]
    try:
        os.makedirs(engine.user_dir, exist_ok=True)
        with sqlite3.connect(path) as db:
            db.execute("CREATE TABLE IF NOT EXISTS alembic_version (version_num VARCHAR(32) NOT NULL PRIMARY KEY)")
            if not db.execute("SELECT 1 FROM alembic_version").fetchone():
                db.execute("INSERT INTO alembic_version VALUES ('e9c714da8d57')")
        db.close()
    except (OSError, sqlite3.Error) as e:
        log("Failed to initialize database: %s" % e, err=True)


def banner(engine, options):
    log("Adding extra search paths if any")
    log("[START] Security scan")
    log("[DONE] Security scan")
    log("## ComfyUI-Manager: installing dependencies done.")
    log("** ComfyUI startup time: %s" % time.strftime("%Y-%m-%d %H:%M:%S"))
    log("** Platform: %s" % ("Windows" if os.name == "nt" else "Linux"))
    log("** Python version: %s" % sys.version)
    log("** Python executable: %s" % sys.executable)
    log("** ComfyUI Path: %s" % engine.base)
    log("** User directory: %s" % engine.user_dir)
    log("** ComfyUI-Manager config path: %s" % os.path.join(engine.user_dir, "default", "ComfyUI-Manager", "config.ini"))
    log("")
    log("Checkpoint files will always be loaded safely.")
    log("Total VRAM 8192 MB, total RAM 8192 MB")
    log("pytorch version: 2.8.0+cpu")
    log("Set vram state to: DISABLED")
    log("Device: cpu")
    log("Using sub quadratic optimization for attention, if you have memory or speed issues try using: "
        "--use-split-cross-attention")
    log("Python version: %s" % sys.version)
    log("ComfyUI version: %s" % COMFY_VERSION)
    log("ComfyUI frontend version: 1.27.10")
    log("[Prompt Server] web root: %s" % os.path.join(engine.base, "web"))
    if options.ignored:
        log("[test engine] options accepted and ignored: %s" % " ".join(options.ignored))


def import_failure(engine, folder):
    """What the real server prints when an extension's Python import fails."""
    path = os.path.join(engine.custom_nodes_dir, folder)
    missing = "%s_requirement" % folder.lower().replace("-", "_")
    for line in ("Traceback (most recent call last):",
                 '  File "%s", line 2133, in load_custom_node' % os.path.join(engine.base, "nodes.py"),
                 "    module_spec.loader.exec_module(module)",
                 '  File "<frozen importlib._bootstrap_external>", line 999, in exec_module',
                 '  File "<frozen importlib._bootstrap>", line 488, in _call_with_frames_removed',
                 '  File "%s", line 1, in <module>' % os.path.join(path, "__init__.py"),
                 "    import %s" % missing,
                 "ModuleNotFoundError: No module named '%s'" % missing,
                 "",
                 "Cannot import %s module for custom nodes: No module named '%s'" % (path, missing)):
        log(line, err=True)


def custom_node_report(engine):
    failed = engine.failed_extensions()
    for folder in failed:
        import_failure(engine, folder)
    log("")
    log("Import times for custom nodes:")
    log("   0.0 seconds: %s" % os.path.join(engine.custom_nodes_dir, "websocket_image_save.py"))
    for folder in engine.present_extensions():
        mark = " (IMPORT FAILED)" if folder in failed else ""
        log("   0.1 seconds%s: %s" % (mark, os.path.join(engine.custom_nodes_dir, folder)))
    log("")


def main(argv=None):
    _prepare_streams()
    options = Options(sys.argv[1:] if argv is None else argv)
    config = Config(HERE)
    engine = Engine(HERE, options, config)
    for d in (engine.output_dir, engine.input_dir, engine.temp_dir, engine.user_dir):
        os.makedirs(d, exist_ok=True)

    def stop(signum, frame):
        log("\nStopped server")
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    exit_after = config.number("EXIT_AFTER", 0.0)
    if exit_after > 0:
        def die():
            time.sleep(exit_after)
            log("Exception in thread main: the test engine was told to exit (exit after %gs)" % exit_after, err=True)
            os._exit(1)
        threading.Thread(target=die, daemon=True).start()

    banner(engine, options)
    if config.flag("CPU_ONLY") and "--cpu" not in (sys.argv[1:] if argv is None else argv):
        for line in ("Traceback (most recent call last):",
                     '  File "%s", line 1, in <module>' % os.path.join(engine.base, "main.py"),
                     '  File "comfy/model_management.py", line 1, in get_torch_device',
                     "AssertionError: Torch not compiled with CUDA enabled"):
            log(line, err=True)
        return 1
    open_database(engine)
    delay = config.number("DELAY", 0.0)
    if delay > 0:
        log("[test engine] waiting %g seconds before opening the port" % delay)
        end = time.monotonic() + delay
        while time.monotonic() < end:
            time.sleep(min(0.2, max(0.0, end - time.monotonic())))
    if config.flag("HOLD_LISTEN"):
        log("[test engine] the port stays closed until hold_listen is cleared")
        engine.wait_while("HOLD_LISTEN")
    custom_node_report(engine)
    if config.flag("NEVER_LISTEN"):
        n = 0
        while True:
            n += 1
            log("[test engine] still loading custom nodes (%d)..." % n)
            time.sleep(1.0)
    if options.listen and options.listen not in ("127.0.0.1", "localhost"):
        log("[test engine] --listen %s given; listening on 127.0.0.1 only" % options.listen)
    log("Starting server")
    log("")
    Handler.engine = engine
    try:
        server = Server(("127.0.0.1", options.port), Handler)
    except OSError as e:
        log("Traceback (most recent call last):", err=True)
        log('  File "%s", line 1, in start_all' % os.path.join(engine.base, "main.py"), err=True)
        log("OSError: [Errno %s] error while attempting to bind on address ('127.0.0.1', %d): %s"
            % (e.errno, options.port, e.strerror), err=True)
        return 1
    threading.Thread(target=engine.worker, name="prompt_worker", daemon=True).start()
    log("To see the GUI go to: http://127.0.0.1:%d" % options.port)
    server.serve_forever(poll_interval=0.2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
