"""Large media and histories for the page benchmarks, made cheaply: PNGs of noise (so that they
do not compress), WAVs of noise, and the test engine's playable H.264 clip padded with a box that
players skip. A history is written as the application stores it (history.json in its data
folder), newest first."""

import base64
import json
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

import importlib.util  # noqa: E402

_spec = importlib.util.spec_from_file_location("test_engine", os.path.join(HERE, "..", "..", "engine", "main.py"))
test_engine = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(test_engine)

# The application's data folder under XDG_DATA_HOME.
APP_DATA = "com.tarvel.ombrevia"


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def noise_png(width, height, seed, note=b""):
    """An RGB PNG of noise, about 3 bytes a pixel: stored, not compressed; `note` a text chunk."""
    rows = random.Random(seed).randbytes(width * 3)
    raw = b"".join(b"\x00" + rows[(y * 7) % len(rows):] + rows[:(y * 7) % len(rows)] for y in range(height))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 0))
            + (chunk(b"tEXt", b"Comment\0" + note) if note else b"") + chunk(b"IEND", b""))


def noise_wav(size, seed):
    """A mono 44.1 kHz 16-bit WAV of about `size` bytes, quiet noise."""
    frames = max(1, (size - 44) // 2)
    block = bytes(b & 0x0F for b in random.Random(seed).randbytes(1 << 16))
    data = (block * (frames * 2 // len(block) + 1))[:frames * 2]
    header = (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
              struct.pack("<IHHIIHH", 16, 1, 1, 44100, 88200, 2, 16) + b"data" + struct.pack("<I", len(data)))
    return header + data


def padded_mp4(size, note):
    """The test engine's playable clip, padded to `size` bytes by a trailing "free" box."""
    clip = test_engine.mp4_bytes(note)
    if size > len(clip) + 8:
        clip += struct.pack(">I", size - len(clip)) + b"free" + bytes(size - len(clip) - 8)
    return clip


def data_url(mime, body):
    return f"data:{mime};base64,{base64.b64encode(body).decode()}"


def item(index, kind, url, width=0, height=0):
    key = {"image": "image_url", "music": "audio_url", "video": "video_url"}[kind]
    entry = {"id": f"bench-{kind}-{index:05d}", "prompt": f"bench {kind} {index}", "negative_prompt": "",
             "timestamp": 1_760_000_000_000 - index * 1000, "image_url": "", "width": width, "height": height,
             "audio_url": "", "video_url": "", "threed_url": "", "item_type": kind}
    entry[key] = url
    return entry


# A history PNG of about 1.5 MB: a hundred make a file of about 200 MB.
IMAGE_SIDE = 712


def write_history(data_home, images=0, wavs=0, mp4s=0, wav_bytes=20_000_000, mp4_bytes=4_000_000):
    """history.json of `images` PNGs, then `wavs` WAVs and `mp4s` clips, interleaved, newest
    first; answers its path and size in bytes."""
    folder = os.path.join(data_home, APP_DATA)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "history.json")
    # One media body per kind, each entry's own by a changed first bytes of noise.
    png = noise_png(IMAGE_SIDE, IMAGE_SIDE, 1)
    wav = noise_wav(wav_bytes, 2) if wavs else b""
    mp4 = padded_mp4(mp4_bytes, "bench history") if mp4s else b""
    kinds = ["image"] * images + ["music"] * wavs + ["video"] * mp4s
    random.Random(3).shuffle(kinds)
    with open(path + ".part", "w", encoding="utf-8") as out:
        out.write("[")
        for index, kind in enumerate(kinds):
            if index:
                out.write(",")
            if kind == "image":
                body = png[:-12] + chunk(b"tEXt", b"Comment\0%d" % index) + png[-12:]
                entry = item(index, kind, data_url("image/png", body), IMAGE_SIDE, IMAGE_SIDE)
            elif kind == "music":
                entry = item(index, kind, data_url("audio/wav", wav[:-4] + struct.pack(">I", index)))
            else:
                entry = item(index, kind, data_url("video/mp4", mp4[:-4] + struct.pack(">I", index)))
            json.dump(entry, out)
        out.write("]")
    os.replace(path + ".part", path)
    return path, os.path.getsize(path)
