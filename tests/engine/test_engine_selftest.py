"""Self-test of the test engine over real sockets: python3 -m unittest (from tests/engine)."""

import base64
import contextlib
import hashlib
import http.client
import io
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import main as engine_main  # noqa: E402
from make_root import make_root  # noqa: E402

APP_OPTIONS = ["--dont-print-server", "--disable-auto-launch"]
WAIT = 10.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class EngineProcess:
    """The engine started the way the application starts it, from an engine root."""

    def __init__(self, env=None, extensions=(), stale_db=False, config=None, extra_args=(), wait_ready=True):
        self.tmp = tempfile.TemporaryDirectory(prefix="omb-engine-")
        self.root = make_root(self.tmp.name, extensions=extensions, stale_db=stale_db, config=config)
        self.comfy = os.path.join(self.root, "ComfyUI")
        self.port = free_port()
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("OMB_TEST_ENGINE_")}
        full_env.update({"PYTHONUNBUFFERED": "1", "COMFYUI_NO_BROWSER": "1", "BROWSER": "false", "PYTHONUTF8": "1",
                         "HF_HUB_DISABLE_SYMLINKS": "1", "HF_HOME": os.path.join(self.root, "hf_cache"),
                         "HF_HUB_CACHE": os.path.join(self.root, "hf_cache", "hub"), "HTTP_TIMEOUT": "120"})
        full_env.update(env or {})
        cmd = [os.path.join(self.root, "python_embeded", "python.exe"), "-s", "main.py", *APP_OPTIONS,
               *extra_args, "--port", str(self.port)]
        self.proc = subprocess.Popen(cmd, cwd=self.comfy, env=full_env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = {"out": [], "err": []}
        self.cond = threading.Condition()
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, "out"), daemon=True),
                        threading.Thread(target=self._read, args=(self.proc.stderr, "err"), daemon=True)]
        for t in self.readers:
            t.start()
        if wait_ready:
            self.wait_line("out", "To see the GUI go to: http://127.0.0.1:%d" % self.port)

    def _read(self, pipe, name):
        for raw in iter(pipe.readline, b""):
            with self.cond:
                self.lines[name].append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_line(self, stream, text, count=1):
        deadline = time.monotonic() + WAIT
        with self.cond:
            while sum(text in line for line in self.lines[stream]) < count:
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not any(t.is_alive() for t in self.readers)):
                    raise AssertionError("no line with %r on %s; got:\n%s" % (
                        text, stream, "\n".join(self.lines["out"] + self.lines["err"])))
                self.cond.wait(min(left, 0.2))
            return [line for line in self.lines[stream] if text in line][count - 1]

    def text(self, stream):
        with self.cond:
            return "\n".join(self.lines[stream])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for t in self.readers:
            t.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.tmp.cleanup()

    # -- HTTP

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=WAIT)
        try:
            data = json.dumps(body).encode() if isinstance(body, (dict, list)) else body
            conn.request(method, path, body=data, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, dict(resp.getheaders()), resp.read()
        finally:
            conn.close()

    def get_json(self, path):
        status, _, data = self.request("GET", path)
        assert status == 200, (path, status, data)
        return json.loads(data)

    def post_prompt(self, prompt, client_id=None):
        body = {"prompt": prompt}
        if client_id is not None:
            body["client_id"] = client_id
        status, headers, data = self.request("POST", "/prompt", body, {"Content-Type": "application/json"})
        return status, headers, data

    def history_entry(self, prompt_id):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            answer = self.get_json("/history/%s" % prompt_id)
            if prompt_id in answer:
                return answer[prompt_id]
            time.sleep(0.02)
        raise AssertionError("no history entry for %s" % prompt_id)


class WsClient:
    """A minimal RFC 6455 client: masked frames out, whole messages in."""

    def __init__(self, port, client_id=None, origin=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        key = base64.b64encode(os.urandom(16)).decode()
        path = "/ws" + ("?clientId=%s" % client_id if client_id else "")
        head = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n" % (path, port, key))
        if origin:
            head += "Origin: %s\r\n" % origin
        self.sock.sendall((head + "\r\n").encode())
        buf = b""
        while b"\r\n\r\n" not in buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            buf += chunk
        head_text, _, self.buf = buf.partition(b"\r\n\r\n")
        lines = head_text.decode("latin-1").split("\r\n")
        self.status = int(lines[0].split()[1])
        self.headers = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
        if self.status == 101:
            expected = base64.b64encode(hashlib.sha1((key + engine_main.WS_GUID).encode()).digest()).decode()
            assert self.headers.get("sec-websocket-accept") == expected

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def recv(self):
        """(opcode, payload) of the next message; (None, b"") when the stream ends."""
        try:
            b1, b2 = self._read(2)
            n = b2 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            assert not b2 & 0x80, "server frames are never masked"
            return b1 & 0x0F, self._read(n)
        except (EOFError, OSError):
            return None, b""

    def send(self, opcode, payload):
        mask = os.urandom(4)
        n = len(payload)
        head = struct.pack(">BB", 0x80 | opcode, 0x80 | n) if n < 126 else struct.pack(">BBH", 0x80 | opcode, 0xFE, n)
        self.sock.sendall(head + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(payload)))

    def messages_until(self, stop):
        """Text messages (parsed) and binary ones (bytes) up to and including the one stop() accepts."""
        got = []
        while True:
            op, payload = self.recv()
            if op is None:
                raise AssertionError("connection ended after %r" % got)
            if op == 0x1:
                got.append(json.loads(payload))
            elif op == 0x2:
                got.append(payload)
            elif op == 0x8:
                raise AssertionError("closed after %r" % got)
            if stop(got[-1]) if op in (0x1, 0x2) else False:
                return got

    def close(self):
        try:
            self.send(0x8, struct.pack(">H", 1000))
        except OSError:
            pass
        self.sock.close()


def image_graph(prefix, color=0):
    return {"1": {"class_type": "EmptyImage", "inputs": {"width": 16, "height": 8, "batch_size": 1, "color": color}},
            "2": {"class_type": "SaveImage", "inputs": {"images": ["1", 0], "filename_prefix": prefix}}}


def sampler_graph(prefix, steps):
    return {
        "4": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "model.safetensors"}},
        "5": {"class_type": "EmptyLatentImage", "inputs": {"width": 64, "height": 32, "batch_size": 1}},
        "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "a cat", "clip": ["4", 1]}},
        "7": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["4", 1]}},
        "3": {"class_type": "KSampler", "inputs": {
            "seed": 7, "steps": steps, "cfg": 8, "sampler_name": "euler", "scheduler": "normal", "denoise": 1,
            "model": ["4", 0], "positive": ["6", 0], "negative": ["7", 0], "latent_image": ["5", 0]}},
        "8": {"class_type": "VAEDecode", "inputs": {"samples": ["3", 0], "vae": ["4", 2]}},
        "9": {"class_type": "SaveImage", "inputs": {"filename_prefix": prefix, "images": ["8", 0]}},
    }


MUSIC = {
    "1": {"class_type": "AudioLDM2Node", "_meta": {"title": "AudioLDM-2 Node"}, "inputs": {
        "text": "calm", "negative_prompt": "", "duration": 2, "guidance_scale": 3.5, "seed": 5, "n_candidates": 1,
        "sample_rate": 16000, "extension": "wav"}},
    "2": {"class_type": "SaveAudioNode", "_meta": {"title": "Save Audio Node"}, "inputs": {
        "waveforms": ["1", 0], "sample_rate": ["1", 1], "extension": "wav", "filename": "MusicGen"}},
}
VOICE = {
    "1": {"class_type": "ParlerTTS_LoadModel", "inputs": {"repo_id": "parler-tts/parler-tts-mini-v1"}},
    "2": {"class_type": "ParlerTTS_Sampler", "inputs": {"prompt": "Hello there", "description": "A speaker.",
                                                        "model": ["1", 0]}},
    "3": {"class_type": "SaveAudio", "inputs": {"audio": ["2", 0], "filename_prefix": "VoiceGen_1"}},
}
VIDEO = dict(sampler_graph("unused", 3))
VIDEO.update({
    "2": {"class_type": "ADE_AnimateDiffLoaderWithContext", "inputs": {
        "model_name": "v3_sd15_mm.ckpt", "beta_schedule": "sqrt_linear (AnimateDiff)", "model": ["1", 0],
        "context_options": ["9", 0]}},
    "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "realisticVisionV60B1_v51VAE.safetensors"}},
    "8": {"class_type": "VHS_VideoCombine", "inputs": {
        "images": ["7", 0], "fps": 8, "loop_count": 0, "frame_rate": 8, "filename_prefix": "VideoGen",
        "format": "video/h264-mp4", "pingpong": False, "save_output": True}},
    "9": {"class_type": "ADE_AnimateDiffUniformContextOptions", "inputs": {
        "context_length": 16, "context_stride": 1, "context_overlap": 4, "context_schedule": "uniform",
        "closed_loop": False, "fuse_method": "flat", "use_internal_controlnet": True, "prev_context_opts": None}},
})
VIDEO["3"] = {"class_type": "EmptyLatentImage", "inputs": {"width": 256, "height": 256, "batch_size": 8}}
VIDEO["4"] = {"class_type": "CLIPTextEncode", "inputs": {"text": "test", "clip": ["1", 1]}}
VIDEO["5"] = {"class_type": "CLIPTextEncode", "inputs": {"text": "bad", "clip": ["1", 1]}}
VIDEO["6"] = {"class_type": "KSampler", "inputs": {
    "seed": 1, "steps": 3, "cfg": 1, "sampler_name": "euler", "scheduler": "sgm_uniform", "denoise": 1,
    "model": ["2", 0], "positive": ["4", 0], "negative": ["5", 0], "latent_image": ["3", 0]}}
VIDEO["7"] = {"class_type": "VAEDecode", "inputs": {"samples": ["6", 0], "vae": ["1", 2]}}

ALL_EXTENSIONS = ("ComfyUI_VLM_nodes", "ComfyUI_ParlerTTS", "ComfyUI-AnimateDiff-Evolved", "ComfyUI-VideoHelperSuite")


class Units(unittest.TestCase):
    def test_accept_key_of_the_rfc_example(self):
        self.assertEqual(engine_main.ws_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")

    def test_command_line_options(self):
        cases = [
            ([], 8188, None),
            (["--port", "9000"], 9000, None),
            (["--port=9001", "--listen"], 9001, "0.0.0.0,::"),
            (["--listen", "127.0.0.1", "--cpu", "--port", "9002"], 9002, "127.0.0.1"),
            (["--port", "abc"], 8188, None),
            (["--windows-standalone-build", "--preview-method", "auto", "--weird=1", "--lowvram", "--port"], 8188, None),
        ]
        for argv, port, listen in cases:
            with self.subTest(argv=argv), contextlib.redirect_stderr(io.StringIO()):
                o = engine_main.Options(argv)
                self.assertEqual((o.port, o.listen), (port, listen))


class RunningEngine(unittest.TestCase):
    """One engine with every extension installed, started with the application's options."""

    @classmethod
    def setUpClass(cls):
        cls.engine = EngineProcess(extensions=ALL_EXTENSIONS,
                                   extra_args=["--cpu", "--disable-smart-memory", "--unknown-flag", "x"])

    @classmethod
    def tearDownClass(cls):
        cls.engine.stop()

    def test_handshake_and_status_on_connect(self):
        ws = WsClient(self.engine.port, "selftest")
        try:
            self.assertEqual(ws.status, 101)
            op, payload = ws.recv()
            self.assertEqual(op, 0x1)
            self.assertEqual(json.loads(payload), {"type": "status", "data": {
                "status": {"exec_info": {"queue_remaining": 0}}, "sid": "selftest"}})
            ws.send(0x9, b"hi")
            self.assertEqual(ws.recv(), (0xA, b"hi"))
        finally:
            ws.close()

    def test_prompt_without_client_id(self):
        e = self.engine
        observer = WsClient(e.port)
        observer.recv()
        try:
            status, headers, data = e.post_prompt(image_graph("NoClient"))
            self.assertEqual(status, 200)
            self.assertTrue(headers["Content-Type"].startswith("application/json"))
            answer = json.loads(data)
            self.assertEqual(set(answer), {"prompt_id", "number", "node_errors"})
            self.assertEqual(answer["node_errors"], {})
            seen = observer.messages_until(lambda m: isinstance(m, dict) and m["type"] == "status"
                                           and m["data"]["status"]["exec_info"]["queue_remaining"] == 0)
            self.assertLessEqual({m["type"] for m in seen}, {"status", "progress_state"})
            entry = e.history_entry(answer["prompt_id"])
            ref = entry["outputs"]["2"]["images"][0]
            self.assertEqual(ref, {"filename": "NoClient_00001_.png", "subfolder": "", "type": "output"})
            status, headers, body = e.request("GET", "/view?filename=%s&subfolder=&type=output" % ref["filename"])
            self.assertEqual((status, headers["Content-Type"]), (200, "image/png"))
            with open(os.path.join(e.comfy, "output", ref["filename"]), "rb") as f:
                self.assertEqual(body, f.read())
            self.assertTrue(body.startswith(b"\x89PNG\r\n\x1a\n"))
        finally:
            observer.close()

    def test_client_id_sees_the_run_end_with_executing_null(self):
        e = self.engine
        ws = WsClient(e.port, "runner")
        ws.recv()
        try:
            status, _, data = e.post_prompt(image_graph("WithClient", 255), client_id="runner")
            pid = json.loads(data)["prompt_id"]
            seen = ws.messages_until(lambda m: m["type"] == "executing" and m["data"]["node"] is None)
            kinds = [m["type"] for m in seen]
            for kind in ("execution_start", "execution_cached", "executing", "executed", "execution_success"):
                self.assertIn(kind, kinds)
            self.assertEqual(seen[-1]["data"], {"node": None, "prompt_id": pid})
            self.assertEqual(seen[-2]["data"]["status"]["exec_info"]["queue_remaining"], 0)
            executed = [m for m in seen if m["type"] == "executed"][0]["data"]
            self.assertEqual(executed["output"]["images"][0]["filename"], "WithClient_00001_.png")
        finally:
            ws.close()

    def test_same_graph_again_is_served_from_cache(self):
        e = self.engine
        first = json.loads(e.post_prompt(image_graph("Cached", 3))[2])["prompt_id"]
        second = json.loads(e.post_prompt(image_graph("Cached", 3))[2])["prompt_id"]
        a = e.history_entry(first)["outputs"]["2"]
        b = e.history_entry(second)["outputs"]["2"]
        self.assertEqual(a, b)
        cached = dict(e.history_entry(second)["status"]["messages"])["execution_cached"]["nodes"]
        self.assertEqual(cached, ["1", "2"])

    def test_unknown_prompt_id_answers_empty_object(self):
        self.assertEqual(self.engine.get_json("/history/00000000-0000-0000-0000-000000000000"), {})

    def test_origin_rule(self):
        e = self.engine
        own = "http://127.0.0.1:%d" % e.port
        for origin, expected in [("http://evil.example", 403), ("app://localhost", 403),
                                 (own, 200), (None, 200)]:
            with self.subTest(origin=origin):
                headers = {"Origin": origin} if origin else {}
                self.assertEqual(e.request("GET", "/queue", headers=headers)[0], expected)
        ws = WsClient(e.port, "x", origin="http://evil.example")
        self.assertEqual(ws.status, 403)
        ws.sock.close()

    def test_refusals_of_bad_graphs(self):
        e = self.engine
        cases = [
            ({"prompt": {"1": {"class_type": "NoSuchNode", "inputs": {}}}}, 400, "invalid_prompt"),
            ({"client_id": "x"}, 400, "no_prompt"),
            ({"prompt": {}}, 400, "prompt_no_outputs"),
            ({"prompt": {"1": {"inputs": {}}}}, 400, "invalid_prompt"),
            ({"prompt": {"2": {"class_type": "SaveImage", "inputs": {"filename_prefix": "x"}}}}, 400,
             "prompt_outputs_failed_validation"),
            ({"prompt": {"2": {"class_type": "SaveImage", "inputs": {"images": ["99", 0], "filename_prefix": "x"}}}},
             400, "prompt_outputs_failed_validation"),
            ({"prompt": [1, 2, 3]}, 500, None),
        ]
        for body, status, kind in cases:
            with self.subTest(body=body):
                got, _, data = e.request("POST", "/prompt", body)
                self.assertEqual(got, status)
                if kind:
                    self.assertEqual(json.loads(data)["error"]["type"], kind)

    def test_refusals_in_the_recorded_shapes(self):
        """As 0.3.64 answered them (fixtures 12_invalid_prompts.json; the music node's limits as the
        extension declares them)."""
        e = self.engine
        duration = ["INT", {"default": 10, "min": 1, "max": 60, "step": 1}]

        def music(seconds):
            graph = json.loads(json.dumps(MUSIC))
            graph["1"]["inputs"]["duration"] = seconds
            return {"prompt": graph}

        def refused(kind, message, details, node_errors=None):
            return {"error": {"type": kind, "message": message, "details": details, "extra_info": {}},
                    "node_errors": node_errors or {}}

        def bad_value(node, kind, message, name, config, value, outputs, cls):
            return {node: {"errors": [{"type": kind, "message": message, "details": name, "extra_info": {
                "input_name": name, "input_config": config, "received_value": value}}],
                "dependent_outputs": outputs, "class_type": cls}}

        cases = [
            ("unknown class", {"prompt": {"1": {"class_type": "NoSuchNode", "inputs": {}}}},
             refused("invalid_prompt", "Cannot execute because node NoSuchNode does not exist.", "Node ID '#1'")),
            ("value below min", {"prompt": {
                "1": {"class_type": "EmptyImage", "inputs": {"width": 0, "height": 64, "batch_size": 1, "color": 0}},
                "2": {"class_type": "SaveImage", "inputs": {"images": ["1", 0], "filename_prefix": "ComfyUI"}}}},
             refused("prompt_outputs_failed_validation", "Prompt outputs failed validation", "", bad_value(
                 "1", "value_smaller_than_min", "Value 0 smaller than min of 1", "width",
                 ["INT", {"default": 512, "min": 1, "max": 16384, "step": 1}], 0, ["2"], "EmptyImage"))),
            ("music too long", music(300),
             refused("prompt_outputs_failed_validation", "Prompt outputs failed validation",
                     "Value 300 bigger than max of 60: duration", bad_value(
                         "1", "value_bigger_than_max", "Value 300 bigger than max of 60", "duration", duration, 300,
                         ["1", "2"], "AudioLDM2Node"))),
            ("music too short", music(0),
             refused("prompt_outputs_failed_validation", "Prompt outputs failed validation",
                     "Value 0 smaller than min of 1: duration", bad_value(
                         "1", "value_smaller_than_min", "Value 0 smaller than min of 1", "duration", duration, 0,
                         ["1", "2"], "AudioLDM2Node"))),
        ]
        for what, body, answer in cases:
            with self.subTest(what):
                status, _, data = e.request("POST", "/prompt", body)
                self.assertEqual((status, json.loads(data)), (400, answer))
        for seconds in (1, 60):
            with self.subTest(seconds=seconds):
                status, _, data = e.request("POST", "/prompt", music(seconds))
                self.assertEqual(status, 200, data)

    def test_fixed_answers_of_other_routes(self):
        e = self.engine
        cases = [("POST", "/refresh_checkpoints", 405), ("GET", "/refresh_checkpoints", 404),
                 ("POST", "/interrupt", 200), ("GET", "/queue", 200), ("GET", "/system_stats", 200),
                 ("GET", "/view?filename=missing.png&subfolder=&type=output", 404),
                 ("GET", "/view?filename=..%2F..%2Fmain.py&subfolder=&type=output", 400),
                 ("GET", "/ws", 400), ("GET", "/api/queue", 200)]
        for method, path, status in cases:
            with self.subTest(path=path, method=method):
                self.assertEqual(e.request(method, path)[0], status)
        self.assertEqual(e.request("POST", "/interrupt")[2], b"")

    def test_object_info_lists_core_and_installed_extension_classes(self):
        info = self.engine.get_json("/object_info")
        for name in engine_main.CORE_DEFAULT + ["AudioLDM2Node", "SaveAudioNode", "ParlerTTS_LoadModel",
                                                "ParlerTTS_Sampler", "ADE_AnimateDiffLoaderWithContext",
                                                "ADE_AnimateDiffUniformContextOptions", "VHS_VideoCombine"]:
            self.assertIn(name, info)
        self.assertEqual(list(self.engine.get_json("/object_info/KSampler")), ["KSampler"])
        self.assertEqual(self.engine.get_json("/object_info/NoSuchNode"), {})

    def test_media_outputs_of_the_feature_graphs(self):
        e = self.engine
        cases = [(MUSIC, "2", "audio", "MusicGen_00001_.wav"), (VOICE, "3", "audio", "VoiceGen_1_00001_.wav"),
                 (VIDEO, "8", "gifs", "VideoGen_00001.mp4")]
        for graph, node, key, filename in cases:
            with self.subTest(filename=filename):
                status, _, data = e.post_prompt(graph)
                self.assertEqual(status, 200, data)
                ref = e.history_entry(json.loads(data)["prompt_id"])["outputs"][node][key][0]
                self.assertEqual(ref["filename"], filename)
                body = e.request("GET", "/view?filename=%s&subfolder=&type=output" % filename)[2]
                if filename.endswith(".wav"):
                    with wave.open(io.BytesIO(body)) as w:
                        self.assertGreater(w.getnframes(), 0)
                else:
                    # A clip a player decodes: H.264 ("avc1" with its decoder set-up) in an mp4.
                    self.assertEqual(body[4:8], b"ftyp")
                    self.assertEqual(body[:len(engine_main.H264_CLIP)], engine_main.H264_CLIP)
                    for box in (b"moov", b"avc1", b"avcC", b"mdat"):
                        self.assertIn(box, body)

    def test_two_video_runs_write_different_clips(self):
        e = self.engine
        bodies = []
        for prefix in ("ClipA", "ClipB"):
            graph = json.loads(json.dumps(VIDEO))
            graph["8"]["inputs"]["filename_prefix"] = prefix
            status, _, data = e.post_prompt(graph)
            self.assertEqual(status, 200, data)
            ref = e.history_entry(json.loads(data)["prompt_id"])["outputs"]["8"]["gifs"][0]
            bodies.append(e.request("GET", "/view?filename=%s&subfolder=&type=output" % ref["filename"])[2])
        self.assertNotEqual(bodies[0], bodies[1])

    def test_log_lines(self):
        e = self.engine
        e.post_prompt(sampler_graph("Logged", 2))
        e.wait_line("out", "Prompt executed in ", count=1)
        out = e.text("out")
        for text in ("Starting server", "To see the GUI go to: http://127.0.0.1:%d" % e.port, "got prompt"):
            self.assertIn(text, out)
        e.wait_line("err", "100%|##########| 2/2 [")
        self.assertIn(" 50%|#####     | 1/2 [", e.text("err"))


def run_summary(messages):
    """A run's messages as "type" or "type:node", progress_state left out and each stretch of
    progress messages told once."""
    out = []
    for m in messages:
        kind = m["type"]
        if kind == "progress_state" or (kind == "progress" and out and out[-1] == "progress"):
            continue
        out.append("%s:%s" % (kind, m["data"]["node"]) if kind in ("executing", "executed") else kind)
    return out


class WhoHearsARun(unittest.TestCase):
    """As the real server: a prompt's run messages go to the socket of its client id only; without
    a client id no socket hears them, and every socket hears only its progress (and the queue's
    status, which names no prompt)."""

    @classmethod
    def setUpClass(cls):
        cls.engine = EngineProcess(env={"OMB_TEST_ENGINE_NO_CACHE": "1"})

    @classmethod
    def tearDownClass(cls):
        cls.engine.stop()

    def knobs(self, knobs):
        with open(os.path.join(self.engine.comfy, "test_engine.json"), "w") as f:
            json.dump(knobs, f)

    def post(self, body):
        status, _, data = self.engine.request("POST", "/prompt", body, {"Content-Type": "application/json"})
        self.assertEqual(status, 200, data)
        return json.loads(data)["prompt_id"]

    def hear(self, prompt, own_id_in=None):
        """What each socket heard of the prompt: the sockets of the clients "own" and "other", and
        one without a client id. own_id_in names where the body carries the own client's id:
        None, "client_id" or "extra_data". Each call has client ids of its own, since the server
        forgets a closed socket's id a little later, and would take it from a newer socket."""
        self.calls = getattr(self, "calls", 0) + 1
        own, other = "own-%d" % self.calls, "other-%d" % self.calls
        body = {"prompt": prompt}
        if own_id_in == "client_id":
            body["client_id"] = own
        elif own_id_in == "extra_data":
            body["extra_data"] = {"client_id": own}
        sockets = {"own": WsClient(self.engine.port, own), "other": WsClient(self.engine.port, other),
                   "none": WsClient(self.engine.port)}
        try:
            for ws in sockets.values():
                ws.recv()  # the status on connect
            pid = self.post(body)
            # The next prompt's progress reaches every socket after all that the first one sent.
            after = self.post({"prompt": image_graph("After", 4242)})
            heard = {}
            for name, ws in sockets.items():
                got = ws.messages_until(lambda m: isinstance(m, dict) and m["data"].get("prompt_id") == after)
                self.assertFalse([m for m in got if not isinstance(m, dict)])
                heard[name] = [m for m in got if m["data"].get("prompt_id") == pid]
            return pid, heard
        finally:
            for ws in sockets.values():
                ws.close()

    def test_the_prompts_client_hears_the_whole_run_and_no_one_else_does(self):
        ran = ["execution_start", "execution_cached", "executing:4", "executing:6", "executing:7", "executing:5",
               "executing:3", "progress", "executing:8"]
        cases = [
            ("success", {}, "client_id", ran + ["executing:9", "executed:9", "execution_success"]),
            ("error", {"fail_node": "VAEDecode"}, "client_id", ran + ["execution_error"]),
            ("client id in extra_data", {}, "extra_data",
             ran + ["executing:9", "executed:9", "execution_success"]),
        ]
        for what, knobs, own_id_in, expected in cases:
            with self.subTest(what):
                self.knobs(knobs)
                pid, heard = self.hear(sampler_graph("Own", 3), own_id_in)
                self.assertEqual(run_summary(heard["own"]), expected + ["executing:None"])
                self.assertEqual(heard["own"][-1]["data"], {"node": None, "prompt_id": pid})
                self.assertEqual((heard["other"], heard["none"]), ([], []))
                if what == "error":
                    error = [m for m in heard["own"] if m["type"] == "execution_error"][0]["data"]
                    self.assertEqual((error["node_type"], error["node_id"]), ("VAEDecode", "8"))

    def test_without_a_client_id_every_socket_hears_only_the_progress(self):
        cases = [({}, None), ({"fail_node": "VAEDecode"}, None),
                 ({"ignore_client_id": 1}, "client_id")]  # the client id sent is not used
        for knobs, own_id_in in cases:
            with self.subTest(knobs=knobs):
                self.knobs(knobs)
                pid, heard = self.hear(sampler_graph("Nobody", 3), own_id_in)
                for name, messages in heard.items():
                    self.assertEqual({m["type"] for m in messages}, {"progress_state", "progress"}, name)
                    self.assertEqual([m["data"]["value"] for m in messages if m["type"] == "progress"], [1, 2, 3])
                entry = self.engine.history_entry(pid)
                self.assertEqual(entry["status"]["status_str"], "error" if "fail_node" in knobs else "success")
                self.assertEqual(entry["prompt"][3], {})  # no client id in its extra data


class Knobs(unittest.TestCase):
    def start(self, **kw):
        engine = EngineProcess(**kw)
        self.addCleanup(engine.stop)
        return engine

    def test_refuse_mode(self):
        e = self.start(env={"OMB_TEST_ENGINE_REFUSE": "missing_node_type"})
        status, _, data = e.post_prompt(image_graph("Refused"))
        self.assertEqual(status, 400)
        body = json.loads(data)
        self.assertEqual(body["error"]["type"], "missing_node_type")
        self.assertEqual(body["node_errors"], {})

    def test_unknown_classes_worded_as_other_versions_do(self):
        e = self.start(env={"OMB_TEST_ENGINE_UNKNOWN_NODE_ERROR": "missing_node_type"})
        graph = {"1": {"class_type": "NoSuchNode", "_meta": {"title": "Missing"}, "inputs": {}}}
        status, _, data = e.post_prompt(graph)
        self.assertEqual((status, json.loads(data)["error"]), (400, {
            "type": "missing_node_type", "message": "Node 'Missing' not found. The custom node may not be installed.",
            "details": "Node ID '#1'", "extra_info": {"node_id": "1", "class_type": "NoSuchNode",
                                                     "node_title": "Missing"}}))

    def test_hostile_answers(self):
        e = self.start(config={"hostile_history": "nested:5"})
        self.assertEqual(e.request("GET", "/history/x")[2], b"[[[[[]]]]]")
        for knobs, path, body in (({"hostile_history": "huge:9"}, "/history/x", b"[0,0,0,0,"),
                                  ({"hostile_view": "huge:6"}, "/view?filename=a.png", b"\x89PNG\x89P")):
            with open(os.path.join(e.comfy, "test_engine.json"), "w") as f:
                json.dump(knobs, f)
            status, headers, data = e.request("GET", path)
            self.assertEqual((status, data), (200, body))
            self.assertNotIn("Content-Length", headers)
        with open(os.path.join(e.comfy, "test_engine.json"), "w") as f:
            json.dump({"hostile_view": "redirect:http://127.0.0.2:8188/view"}, f)
        status, headers, _ = e.request("GET", "/view?filename=a.png")
        self.assertEqual((status, headers.get("Location")), (302, "http://127.0.0.2:8188/view"))

    def test_a_deeply_nested_message_then_one_more(self):
        e = self.start(config={"ws_nested": 4})
        ws = WsClient(e.port, "selftest")
        try:
            self.assertEqual(json.loads(ws.recv()[1])["type"], "status")
            self.assertEqual(ws.recv(), (0x1, b"[[[[]]]]"))
            self.assertEqual(json.loads(ws.recv()[1])["data"]["prompt_id"], "after-nested")
        finally:
            ws.close()

    def test_config_file_is_read_again_when_it_changes(self):
        e = self.start(config={"refuse": "invalid_prompt"})
        status, _, data = e.post_prompt(image_graph("File"))
        self.assertEqual((status, json.loads(data)["error"]["type"]), (400, "invalid_prompt"))
        os.remove(os.path.join(e.comfy, "test_engine.json"))
        self.assertEqual(e.post_prompt(image_graph("File"))[0], 200)

    def test_delay_before_the_port_opens(self):
        e = self.start(env={"OMB_TEST_ENGINE_DELAY": "2"}, wait_ready=False)
        e.wait_line("out", "waiting 2 seconds before opening the port")
        self.assertFalse(port_open(e.port))
        e.wait_line("out", "To see the GUI go to")
        self.assertTrue(port_open(e.port))

    def test_the_port_stays_closed_until_the_listen_hold_is_cleared(self):
        e = self.start(config={"hold_listen": 1}, wait_ready=False)
        e.wait_line("out", "the port stays closed until hold_listen is cleared")
        self.assertFalse(port_open(e.port))
        with open(os.path.join(e.comfy, "test_engine.json"), "w") as f:
            json.dump({}, f)
        e.wait_line("out", "To see the GUI go to")
        self.assertTrue(port_open(e.port))

    def test_never_listen(self):
        e = self.start(env={"OMB_TEST_ENGINE_NEVER_LISTEN": "1"}, wait_ready=False)
        e.wait_line("out", "still loading", count=2)
        self.assertFalse(port_open(e.port))
        self.assertIsNone(e.proc.poll())

    def test_exit_after(self):
        e = self.start(env={"OMB_TEST_ENGINE_EXIT_AFTER": "0.2"}, wait_ready=False)
        self.assertEqual(e.proc.wait(WAIT), 1)

    def test_cpu_only_build_needs_the_cpu_option(self):
        e = self.start(env={"OMB_TEST_ENGINE_CPU_ONLY": "1"}, wait_ready=False)
        self.assertEqual(e.proc.wait(WAIT), 1)
        e.wait_line("err", "AssertionError: Torch not compiled with CUDA enabled")
        e = self.start(env={"OMB_TEST_ENGINE_CPU_ONLY": "1"}, extra_args=("--cpu",))
        self.assertTrue(port_open(e.port))

    def test_stale_database_line(self):
        cases = [(True, "1", True), (False, "1", False), (True, None, False), (False, "always", True)]
        for db, knob, expected in cases:
            with self.subTest(db=db, knob=knob):
                env = {"OMB_TEST_ENGINE_STALE_DB": knob} if knob else {}
                e = EngineProcess(env=env, stale_db=db)
                # stderr has its own reader, which may lag behind the ready line on stdout; once
                # stopped, both have read everything.
                e.stop()
                self.assertEqual("table alembic_version already exists" in e.text("err"), expected)

    def test_drop_ws_after_n_messages(self):
        e = self.start(env={"OMB_TEST_ENGINE_DROP_WS_AFTER": "3", "OMB_TEST_ENGINE_WS_FLOOD": "10"})
        ws = WsClient(e.port, "drop")
        ops = []
        while True:
            op, _ = ws.recv()
            ops.append(op)
            if op in (None, 0x8):
                break
        ws.sock.close()
        self.assertEqual(ops, [0x1, 0x1, 0x1, 0x8])

    def test_ws_flood(self):
        e = self.start(env={"OMB_TEST_ENGINE_WS_FLOOD": "500"})
        ws = WsClient(e.port, "flood")
        try:
            first = json.loads(ws.recv()[1])
            self.assertEqual(first["type"], "status")
            got = ws.messages_until(lambda m: m["data"].get("value") == 500)
            self.assertEqual(len(got), 500)
            self.assertEqual({m["type"] for m in got}, {"progress"})
        finally:
            ws.close()

    def test_binary_preview_frames(self):
        e = self.start(env={"OMB_TEST_ENGINE_BINARY_PREVIEW": "1"})
        ws = WsClient(e.port)
        ws.recv()
        try:
            e.post_prompt(image_graph("Preview"))
            frame = ws.messages_until(lambda m: isinstance(m, bytes))[-1]
            self.assertEqual(struct.unpack(">II", frame[:8]), (1, 2))
            self.assertTrue(frame[8:].startswith(b"\x89PNG\r\n\x1a\n"))
        finally:
            ws.close()

    def test_knobs_switched_through_the_config_file(self):
        e = self.start()
        config = os.path.join(e.comfy, "test_engine.json")

        def use(knobs):
            with open(config, "w") as f:
                json.dump(knobs, f)

        use({"NO_OUTPUT_REFS": "1"})
        pid = json.loads(e.post_prompt(image_graph("Hidden"))[2])["prompt_id"]
        self.assertEqual(e.history_entry(pid)["outputs"], {})
        self.assertTrue(os.path.isfile(os.path.join(e.comfy, "output", "Hidden_00001_.png")))

        use({"OMB_TEST_ENGINE_CHECK_MODELS": True})
        status, _, data = e.post_prompt(sampler_graph("Checked", 1))
        self.assertEqual(status, 400)
        self.assertEqual(json.loads(data)["node_errors"]["4"]["errors"][0]["type"], "value_not_in_list")
        open(os.path.join(e.comfy, "models", "checkpoints", "model.safetensors"), "wb").close()
        self.assertEqual(e.post_prompt(sampler_graph("Checked", 1))[0], 200)

        use({"history_delay": 60, "tqdm_cr": 1})
        ws = WsClient(e.port, "late")
        ws.recv()
        try:
            pid = json.loads(e.post_prompt(sampler_graph("Late", 2), client_id="late")[2])["prompt_id"]
            ws.messages_until(lambda m: m["type"] == "executing" and m["data"]["node"] is None)
            self.assertEqual(e.get_json("/history/%s" % pid), {})
        finally:
            ws.close()
        line = e.wait_line("err", "\r  0%|          | 0/2 [")
        self.assertTrue(line.endswith("| 2/2 [00:00<00:00, %s" % line.rsplit(", ", 1)[1]))

    def test_client_messages_to_all_and_quiet_finish(self):
        e = self.start(env={"OMB_TEST_ENGINE_CLIENT_MESSAGES_TO_ALL": "1", "OMB_TEST_ENGINE_QUIET_FINISH": "1"})
        ws = WsClient(e.port, "anyone")
        ws.recv()
        try:
            pid = json.loads(e.post_prompt(image_graph("ToAll"))[2])["prompt_id"]
            seen = ws.messages_until(lambda m: m["type"] == "executing" and m["data"]["node"] is None)
            self.assertEqual(seen[-1]["data"], {"node": None, "prompt_id": pid})
            self.assertIn("execution_success", [m["type"] for m in seen])
        finally:
            ws.close()
        # A later prompt's line comes after whatever the first run printed.
        e.post_prompt(image_graph("ToAll"))
        e.wait_line("out", "got prompt", count=2)
        self.assertNotIn("Prompt executed", e.text("out"))

    def test_newer_socket_with_the_same_client_id_takes_the_messages(self):
        e = self.start(env={"OMB_TEST_ENGINE_STEP_SECONDS": "0.02"})
        old = WsClient(e.port, "same")
        old.recv()
        pid = json.loads(e.post_prompt(sampler_graph("Twice", 100), client_id="same")[2])["prompt_id"]
        old.messages_until(lambda m: m["type"] == "progress")
        new = WsClient(e.port, "same")
        try:
            first = new.messages_until(lambda m: m["type"] == "executing")
            self.assertEqual(first[0]["data"]["sid"], "same")
            self.assertEqual(first[-1]["data"], {"node": "3"})
            last = new.messages_until(lambda m: m["type"] == "executing" and m["data"]["node"] is None)
            self.assertEqual(last[-1]["data"]["prompt_id"], pid)
        finally:
            new.close()
            old.close()

    def test_interrupt_and_execution_error(self):
        e = self.start(env={"OMB_TEST_ENGINE_STEP_SECONDS": "0.05", "OMB_TEST_ENGINE_FAIL_NODE": "EmptyImage",
                            "OMB_TEST_ENGINE_FAIL_MESSAGE": "boom"})
        ws = WsClient(e.port, "ctl")
        ws.recv()
        try:
            pid = json.loads(e.post_prompt(sampler_graph("Long", 400), client_id="ctl")[2])["prompt_id"]
            ws.messages_until(lambda m: m["type"] == "progress")
            self.assertEqual(e.request("POST", "/interrupt", {"prompt_id": pid})[0], 200)
            seen = ws.messages_until(lambda m: m["type"] == "executing" and m["data"]["node"] is None)
            self.assertIn("execution_interrupted", [m["type"] for m in seen])
            self.assertEqual(e.history_entry(pid)["status"]["status_str"], "error")

            pid = json.loads(e.post_prompt(image_graph("Fails"), client_id="ctl")[2])["prompt_id"]
            seen = ws.messages_until(lambda m: m["type"] == "executing" and m["data"]["node"] is None)
            error = [m for m in seen if m["type"] == "execution_error"][0]["data"]
            self.assertEqual((error["prompt_id"], error["exception_message"], error["node_type"]),
                             (pid, "boom", "EmptyImage"))
            self.assertEqual(e.history_entry(pid)["outputs"], {})
        finally:
            ws.close()



def wait_for(read, accept):
    """read() until accept(value), within WAIT."""
    deadline = time.monotonic() + WAIT
    while True:
        value = read()
        if accept(value):
            return value
        if time.monotonic() > deadline:
            raise AssertionError("still %r" % (value,))
        time.sleep(0.02)


class Holds(unittest.TestCase):
    """Each hold keeps its state until the knob is cleared, and /test_engine/state shows it."""

    def setUp(self):
        # No reuse of node results, so every run samples.
        self.e = EngineProcess(config={"hold": 1}, env={"OMB_TEST_ENGINE_NO_CACHE": "1"})
        self.addCleanup(self.e.stop)

    def knobs(self, knobs):
        with open(os.path.join(self.e.comfy, "test_engine.json"), "w") as f:
            json.dump(knobs, f)

    def state(self):
        return self.e.get_json("/test_engine/state")

    def test_a_run_stops_before_its_last_step_until_the_hold_is_cleared(self):
        e = self.e
        ws = WsClient(e.port, "held")
        ws.recv()
        try:
            pid = json.loads(e.post_prompt(sampler_graph("Held", 3), client_id="held")[2])["prompt_id"]
            seen = ws.messages_until(lambda m: m["type"] == "progress" and m["data"]["value"] == 2)
            self.assertEqual([m["data"]["value"] for m in seen if m["type"] == "progress"], [1, 2])
            wait_for(self.state, lambda s: s["held_runs"] == [pid])
            # Held: still running, nothing written to the history.
            self.assertEqual([item[1] for item in e.get_json("/queue")["queue_running"]], [pid])
            self.assertEqual(e.get_json("/history/%s" % pid), {})
            self.knobs({})
            rest = ws.messages_until(lambda m: m["type"] == "executing" and m["data"]["node"] is None)
            self.assertEqual([m["data"]["value"] for m in rest if m["type"] == "progress"], [3])
            self.assertEqual(e.history_entry(pid)["status"]["status_str"], "success")
            self.assertEqual(self.state()["held_runs"], [])

            # An interrupt ends a held run.
            self.knobs({"hold": 1})
            pid = json.loads(e.post_prompt(sampler_graph("Cut", 3), client_id="held")[2])["prompt_id"]
            wait_for(self.state, lambda s: s["held_runs"] == [pid])
            e.request("POST", "/interrupt", {})
            seen = ws.messages_until(lambda m: m["type"] == "executing" and m["data"]["node"] is None)
            self.assertIn("execution_interrupted", [m["type"] for m in seen])
            self.assertEqual(self.state()["held_runs"], [])
        finally:
            ws.close()

    def test_holds_of_prompts_history_and_answers(self):
        e = self.e
        answers = []
        # A held prompt is neither checked nor queued, and its answer waits.
        self.knobs({"hold_prompts": 1})
        poster = threading.Thread(target=lambda: answers.append(e.post_prompt(image_graph("Waited"))))
        poster.start()
        wait_for(self.state, lambda s: s["held_prompts"] == 1)
        self.assertEqual((answers, e.get_json("/queue")), ([], {"queue_running": [], "queue_pending": []}))
        self.knobs({})
        poster.join(WAIT)
        self.assertEqual(answers[0][0], 200)
        e.history_entry(json.loads(answers[0][2])["prompt_id"])
        self.assertEqual(self.state()["held_prompts"], 0)

        # A prompt finished while the history is held shows there once the hold is cleared.
        self.knobs({"hold_history": 1})
        ws = WsClient(e.port, "hist")
        ws.recv()
        try:
            pid = json.loads(e.post_prompt(image_graph("Hidden"), client_id="hist")[2])["prompt_id"]
            ws.messages_until(lambda m: m["type"] == "executing" and m["data"]["node"] is None)
        finally:
            ws.close()
        self.assertEqual((e.get_json("/history/%s" % pid), pid in e.get_json("/history")), ({}, False))
        self.knobs({})
        self.assertEqual(e.history_entry(pid)["status"]["status_str"], "success")

        # The answer after the run: the history holds the run as soon as the prompt is answered.
        self.knobs({"answer_after_run": 1, "step_seconds": 0.05})
        status, _, data = e.post_prompt(sampler_graph("AnsweredLate", 4))
        pid = json.loads(data)["prompt_id"]
        self.assertEqual((status, list(e.get_json("/history/%s" % pid))), (200, [pid]))

    def test_requests_are_told_in_order_without_the_state_itself(self):
        e = self.e
        e.request("GET", "/history/some-id")
        e.request("POST", "/interrupt", {})
        e.request("GET", "/api/queue?x=1")
        self.assertEqual(self.state()["requests"][-3:],
                         [["GET", "/history/some-id"], ["POST", "/interrupt"], ["GET", "/api/queue?x=1"]])
        self.assertNotIn("/test_engine/state", [path for _, path in self.state()["requests"]])

    def test_sockets_open_now_and_raw_bytes_printed_to_either_stream(self):
        e = self.e
        self.assertEqual(self.state()["open_sockets"], 0)
        first, second = WsClient(e.port, "same"), WsClient(e.port, "same")
        first.recv()
        second.recv()
        # Counted per connection, whatever their client ids.
        self.assertEqual(self.state()["open_sockets"], 2)
        first.close()
        second.close()
        deadline = time.monotonic() + WAIT
        while self.state()["open_sockets"] != 0 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.state()["open_sockets"], 0)
        for stream, name in (("stdout", "out"), ("stderr", "err")):
            answer = e.get_json("/test_engine/print?stream=%s&hex=%s" % (stream, b"raw \xff\xfe bytes\n".hex()))
            self.assertEqual(answer, {"written": True})
            e.wait_line(name, "raw \ufffd\ufffd bytes")
        self.assertEqual(self.state()["failed_writes"], {"stdout": 0, "stderr": 0})


if __name__ == "__main__":
    unittest.main()
