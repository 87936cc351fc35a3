#!/usr/bin/env python3
"""Local stand-ins for what the managed engine setup fetches on Linux.

Builds, inside a work folder:
  source/v0.3.64.tar.gz    an engine source release: one top folder "ComfyUI-0.3.64/" holding
                           main.py (a copy of tests/engine/main.py) and a requirements.txt that
                           names one small package, "ombrevia-probe"
  wheels/cpu/              torch, torchvision, torchaudio 2.8.0+cpu   (py3-none-any wheels
  wheels/cuda/             torch, torchvision, torchaudio 2.8.0+cu128  built here, each with
  wheels/general/          ombrevia-probe 1.0                          one module)
and serves them over HTTP on 127.0.0.1 on a free port:
  /archive/refs/tags/v0.3.64.tar.gz   the source release
  /whl/cpu/, /whl/cu128/              PEP 503 "simple" indexes of the two torch flavours
  /pypi/simple/                       the general index (the requirements' packages)
  /files/{role}/{wheel}               the wheels themselves
The JSON line's "source_tree" is git's tree id of the release's top folder, which the setup
checks it against. An index page is made from the wheel folder at each request: a test takes a
package away by moving its wheel out of the folder and puts it back the same way. Every request path is
appended to {work}/requests.log, so a test can tell which index pip asked. torch.__version__
says the flavour ("2.8.0+cpu" or "2.8.0+cu128"); ombrevia_probe.VALUE is "probe".

Command line:
  setup_servers.py WORK [--until-terminated]
builds the files, prints one JSON line with the URLs "source" (the release archive),
"cpu_index" and "cuda_index" (the torch indexes) and "index" (the general one), the release's
"source_tree", and the paths "requests" (the log) and "work", then serves until its standard input closes, or, with
--until-terminated (for a parent that gives it no pipe), until it is terminated.

As a module: build(work) makes the files; start(work) builds them, serves them from a thread
and answers (server, urls) with urls as in the JSON line; server.shutdown() ends it.
read_requests(work, role) lists the logged paths, those of one role ("cpu", "cuda",
"general", "files" or "source") when one is given.
"""

import argparse
import base64
import hashlib
import html
import io
import json
import os
import re
import sys
import tarfile
import threading
import urllib.parse
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_ENGINE = os.path.join(HERE, os.pardir, "engine", "main.py")

SOURCE_PATH = "/archive/refs/tags/v0.3.64.tar.gz"
SOURCE_TOP = "ComfyUI-0.3.64"
PROBE = "ombrevia-probe"
TORCH_VERSION = "2.8.0"

# Index path -> wheel folder (under {work}/wheels).
INDEXES = {"/whl/cpu/": "cpu", "/whl/cu128/": "cuda", "/pypi/simple/": "general"}
PREFIXES = {role: prefix for prefix, role in INDEXES.items()}
PREFIXES.update({"files": "/files/", "source": SOURCE_PATH})


def normalize(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def _record_hash(data):
    digest = hashlib.sha256(data).digest()
    return "sha256=" + base64.urlsafe_b64encode(digest).rstrip(b"=").decode()


def build_wheel(folder, name, version, module, source):
    """Writes {folder}/{name}-{version}-py3-none-any.whl with the package `module` whose
    __init__.py holds `source`; answers its path."""
    dist = re.sub(r"[-_.]+", "_", name)
    info = "%s-%s.dist-info" % (dist, version)
    files = {
        module + "/__init__.py": source.encode(),
        info + "/METADATA": (
            "Metadata-Version: 2.1\nName: %s\nVersion: %s\n" % (name, version)
        ).encode(),
        info + "/WHEEL": (
            b"Wheel-Version: 1.0\nGenerator: setup_servers\n"
            b"Root-Is-Purelib: true\nTag: py3-none-any\n"
        ),
    }
    record = "".join("%s,%s,%d\n" % (p, _record_hash(d), len(d)) for p, d in files.items())
    files[info + "/RECORD"] = (record + info + "/RECORD,,\n").encode()
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "%s-%s-py3-none-any.whl" % (dist, version))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as whl:
        for p, d in files.items():
            whl.writestr(p, d)
    return path


def _object_id(kind, body):
    return hashlib.sha1(b"%s %d\0" % (kind, len(body)) + body).digest()


def git_tree_id(files):
    """git's tree id of a folder holding `files` ({path: (bytes, executable)}), as
    `git write-tree` gives it: blobs and trees named by SHA-1, a folder's entries sorted by
    name with "/" after a folder's."""

    def tree(entries):
        items = []
        for name, value in entries.items():
            if isinstance(value, dict):
                items.append((name + "/", b"40000", name, tree(value)))
            else:
                data, executable = value
                mode = b"100755" if executable else b"100644"
                items.append((name, mode, name, _object_id(b"blob", data)))
        items.sort(key=lambda item: item[0].encode())
        return _object_id(
            b"tree", b"".join(mode + b" " + name.encode() + b"\0" + oid for _, mode, name, oid in items))

    nested = {}
    for path, value in files.items():
        *folders, name = path.split("/")
        node = nested
        for folder in folders:
            node = node.setdefault(folder, {})
        node[name] = value
    return tree(nested).hex()


def source_files(requirements=PROBE + "\n"):
    """The release's files below its top folder: {path: (bytes, executable)}."""
    with open(TEST_ENGINE, "rb") as engine:
        main = engine.read()
    return {"main.py": (main, False), "requirements.txt": (requirements.encode(), False)}


def build_source_archive(path, top=SOURCE_TOP, requirements=PROBE + "\n"):
    """The engine source release as a .tar.gz with the one folder `top`; answers the tree id
    of that folder."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    files = source_files(requirements)
    with tarfile.open(path, "w:gz") as tar:
        for name, (data, executable) in files.items():
            entry = tarfile.TarInfo(top + "/" + name)
            entry.size = len(data)
            entry.mode = 0o755 if executable else 0o644
            tar.addfile(entry, io.BytesIO(data))
    return git_tree_id(files)


def build(work):
    """Makes the source release and the wheels inside `work`; answers the release's tree id."""
    tree = build_source_archive(os.path.join(work, "source", os.path.basename(SOURCE_PATH)))
    for folder, flavour in (("cpu", "cpu"), ("cuda", "cu128")):
        version = "%s+%s" % (TORCH_VERSION, flavour)
        for name in ("torch", "torchvision", "torchaudio"):
            build_wheel(
                os.path.join(work, "wheels", folder),
                name,
                version,
                name,
                "__version__ = %r\n" % version,
            )
    build_wheel(
        os.path.join(work, "wheels", "general"),
        PROBE,
        "1.0",
        "ombrevia_probe",
        'VALUE = "probe"\n',
    )
    return tree


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.server.log_lock, open(self.server.log_path, "a") as log:
            log.write(self.path + "\n")
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        work = self.server.work
        if path == SOURCE_PATH:
            return self.send_file(os.path.join(work, "source", os.path.basename(SOURCE_PATH)))
        if path.startswith("/files/"):
            role, _, name = path[len("/files/"):].partition("/")
            if role in INDEXES.values() and "/" not in name and name not in ("", ".", ".."):
                return self.send_file(os.path.join(work, "wheels", role, name))
        for prefix, role in INDEXES.items():
            if path == prefix or path + "/" == prefix:
                return self.send_index(role)
            if path.startswith(prefix):
                return self.send_project(role, path[len(prefix):].strip("/"))
        self.send_body(404, b"not found\n", "text/plain")

    def wheels(self, role):
        folder = os.path.join(self.server.work, "wheels", role)
        try:
            names = sorted(os.listdir(folder))
        except OSError:
            names = []
        return [n for n in names if n.endswith(".whl")]

    def send_index(self, role):
        projects = sorted({normalize(n.split("-")[0]) for n in self.wheels(role)})
        links = "".join('<a href="%s/">%s</a>\n' % (p, p) for p in projects)
        self.send_html(links)

    def send_project(self, role, project):
        found = [n for n in self.wheels(role) if normalize(n.split("-")[0]) == normalize(project)]
        if not found:
            return self.send_body(404, b"not found\n", "text/plain")
        links = ""
        for name in found:
            with open(os.path.join(self.server.work, "wheels", role, name), "rb") as whl:
                digest = hashlib.sha256(whl.read()).hexdigest()
            href = "/files/%s/%s#sha256=%s" % (role, urllib.parse.quote(name), digest)
            links += '<a href="%s">%s</a>\n' % (html.escape(href), html.escape(name))
        self.send_html(links)

    def send_html(self, links):
        page = "<!DOCTYPE html>\n<html><body>\n%s</body></html>\n" % links
        self.send_body(200, page.encode(), "text/html")

    def send_file(self, path):
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            return self.send_body(404, b"not found\n", "text/plain")
        self.send_body(200, data, "application/octet-stream")

    def send_body(self, code, data, kind):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def make_server(work, source_tree, port=0):
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    server.work = os.path.abspath(work)
    server.log_path = os.path.join(server.work, "requests.log")
    server.log_lock = threading.Lock()
    server.source_tree = source_tree
    return server


def urls_of(server):
    base = "http://127.0.0.1:%d" % server.server_address[1]
    return {
        "source": base + SOURCE_PATH,
        "cpu_index": base + "/whl/cpu",
        "cuda_index": base + "/whl/cu128",
        "index": base + "/pypi/simple",
        "source_tree": server.source_tree,
        "requests": server.log_path,
        "work": server.work,
    }


def read_requests(work, role=None):
    """The request paths logged so far, in order; only those of `role` when given."""
    try:
        with open(os.path.join(work, "requests.log")) as log:
            paths = log.read().splitlines()
    except OSError:
        return []
    if role is None:
        return paths
    return [p for p in paths if p.startswith(PREFIXES[role])]


def start(work):
    """Builds the files and serves them from a daemon thread: (server, urls)."""
    server = make_server(work, build(work))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, urls_of(server)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("work", help="folder for the built files and the request log")
    parser.add_argument(
        "--until-terminated",
        action="store_true",
        help="serve until terminated instead of until standard input closes",
    )
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    server, urls = start(args.work)
    print(json.dumps(urls), flush=True)
    if args.until_terminated:
        threading.Event().wait()
    else:
        sys.stdin.read()
        server.shutdown()


if __name__ == "__main__":
    main()
