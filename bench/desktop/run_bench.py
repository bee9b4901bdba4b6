#!/usr/bin/python3
"""Desktop services benchmark (not a test): run against a built tree,
    /usr/bin/python3 bench/desktop/run_bench.py [build-folder]
It starts Xvfb, an xclip owner and the real service, and prints a Markdown table.

- clipboard: median time from sending command 37 to receiving reply 75 for a noisy
  1920 x 1080 picture, JPEG and PNG, against the median time to fetch and decode the same
  picture from the clipboard alone (bench_clipboard_fetch, same layer, same run);
- file get: a 64 MiB file to one and to four pages: MB/s until every page has it whole, and
  the service's peak memory growth (VmHWM) against the file size.
"""
import base64
import os
import random
import socket
import struct
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else ROOT / "build"
os.environ.setdefault("QUINTAR_SERVICE_DIR", str(BUILD / "bin"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import quintar_fixture  # noqa: E402
from quintar_fixture import text  # noqa: E402
from PIL import Image  # noqa: E402

RUNS = 10


class RawPage:
    """A minimal WebSocket client that reads big messages at socket speed (the test client
    collects a frame in small pieces, which takes minutes for 64 MiB)."""

    def __init__(self, port: int):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        assert b" 101 " in head.split(b"\r\n")[0], head

    def send(self, code: int, payload: bytes = b"") -> None:
        data = quintar_fixture.msg(code, payload)
        mask = os.urandom(4)
        n = len(data)
        header = bytes([0x82]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(header + mask + masked)

    def _exact(self, n: int) -> bytearray:
        buf = bytearray(n)
        view, got = memoryview(buf), 0
        while got < n:
            k = self.sock.recv_into(view[got:], n - got)
            if k == 0:
                raise ConnectionError("closed")
            got += k
        return buf

    def recv(self) -> bytes:
        parts = []
        while True:
            b0, b1 = self._exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exact(8))[0]
            data = self._exact(n)
            if b0 & 0x0F in (0x2, 0x0):
                parts.append(data)
                if b0 & 0x80:
                    return b"".join(parts)

    def close(self) -> None:
        self.sock.close()


def start_display():
    while True:
        n = random.randint(100, 999)
        if not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            break
    proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(f"/tmp/.X11-unix/X{n}"):
        time.sleep(0.02)
    return f":{n}", proc


def vm(pid: int, key: str) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024
    return 0


def median_ms(action) -> float:
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        action()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    tmp = Path(tempfile.mkdtemp(prefix="quintar-bench-"))
    display, xvfb = start_display()
    env = dict(os.environ, DISPLAY=display, GSETTINGS_BACKEND="memory", HOME=str(tmp))
    picture = Image.frombytes("RGB", (1920, 1080), os.urandom(1920 * 1080 * 3))
    png = tmp / "noise.png"
    picture.save(png)
    owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", str(png)],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    big = os.urandom(64 << 20)
    svc = quintar_fixture.start_service(tmp / "svc", env={"DISPLAY": display}, files={"big.bin": big})
    rows = []
    try:
        fetch = subprocess.run([str(BUILD / "bench" / "bench_clipboard_fetch"), str(RUNS)], env=env,
                               capture_output=True, text=True, check=True).stdout.split()
        baseline = float(fetch[0])
        page = RawPage(svc.port)
        for request, name in ((text("image"), "JPEG"), (text("image png"), "PNG")):
            def get():
                page.send(37, request)
                reply = page.recv()
                assert reply[0] == 75, reply[:8]
            get()
            t = median_ms(get)
            rows.append(f"| clipboard get 1920x1080, {name} | {t:.1f} ms | fetch+decode {baseline:.1f} ms | "
                        f"{t / baseline:.2f}x |")
            print(rows[-1], flush=True)

        for pages in (1, 4):
            clients = [RawPage(svc.port) for _ in range(pages)]
            pid = svc.proc.pid
            before = vm(pid, "VmRSS")
            hwm_before = vm(pid, "VmHWM")
            start = time.perf_counter()
            results = [None] * pages

            def receive(i):
                results[i] = clients[i].recv()
            threads = [threading.Thread(target=receive, args=(i,)) for i in range(pages)]
            for th in threads:
                th.start()
            clients[0].send(38, text("big.bin"))
            for th in threads:
                th.join()
            elapsed = time.perf_counter() - start
            assert all(len(r) == len(big) + 264 for r in results)
            peak = max(vm(pid, "VmHWM"), hwm_before) - before
            mbps = len(big) * pages / elapsed / 1e6
            rows.append(f"| 64 MiB file get, {pages} page(s) | {mbps:.0f} MB/s | peak growth "
                        f"{peak / 2**20:.0f} MiB | {peak / len(big):.2f}x file |")
            print(rows[-1], flush=True)
            for c in clients:
                c.close()
    finally:
        svc.stop()
        owner.kill()
        xvfb.terminate()
    print("| measure | result | baseline | ratio |")
    print("|---|---|---|---|")
    print("\n".join(rows))


if __name__ == "__main__":
    main()
