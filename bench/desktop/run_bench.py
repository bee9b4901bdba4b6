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
import io
import os
import random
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
        page = svc.page(timeout=60)
        for request, name in ((text("image"), "JPEG"), (text("image png"), "PNG")):
            def get():
                page.send(37, request)
                reply = page.recv(30)
                assert reply[0] == 75, reply[:8]
            get()
            t = median_ms(get)
            rows.append(f"| clipboard get 1920x1080, {name} | {t:.1f} ms | fetch+decode {baseline:.1f} ms | "
                        f"{t / baseline:.2f}x |")

        for pages in (1, 4):
            clients = [svc.page(timeout=60) for _ in range(pages)]
            pid = svc.proc.pid
            before = vm(pid, "VmRSS")
            hwm_before = vm(pid, "VmHWM")
            start = time.perf_counter()
            results = [None] * pages

            def receive(i):
                results[i] = clients[i].recv(60)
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
