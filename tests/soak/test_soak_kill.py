"""Fault: SIGKILL at random moments during a stream of file writes (command 39) and config
writes (command 55), 50 times. After every kill the target files are whole: never empty,
never partial, never missing; each holds exactly one version that was sent (or the one it
had before).

Five service folders are killed ten times each, side by side, to keep the test short (every
start waits 3 s before it listens).
"""
from __future__ import annotations

import os
import random
import signal
import threading
import time
from pathlib import Path

import quintar_fixture as qf

FOLDERS = 5
KILLS_EACH = 10
NAME = "data.bin"


def version(n: int) -> bytes:
    """Version n of the data file: 256 KiB and a little, every byte telling n."""
    return bytes([n % 251]) * (256 * 1024 + n * 7)


def name_field(name: str) -> bytes:
    return name.encode().ljust(256, b"\0")


def check_data(path: Path, sent: set[int]) -> int:
    """The version the file holds."""
    assert path.exists(), f"{path} is missing"
    data = path.read_bytes()
    assert data, f"{path} is empty"
    n = (len(data) - 256 * 1024) // 7
    assert n in sent and data == version(n), f"{path}: {len(data)} bytes, not a version that was sent"
    return n


def check_config(path: Path, port: int, sent: set[int]):
    assert path.exists(), f"{path} is missing"
    text = path.read_text()
    assert text, f"{path} is empty"
    # Every line the test wrote at the start is still there, and the key holds a sent value.
    assert f"PORT={port}" in text and "[ConfigInfo]" in text and "version=3" in text, text
    values = [line.split("=", 1)[1] for line in text.splitlines() if line.lower().startswith("k=")]
    assert len(values) <= 1, text
    assert not values or int(values[0]) in sent, text


def writer(page: qf.Page, first: int, sent_data: set[int], sent_config: set[int], stop: threading.Event):
    """Alternates file and config writes, each answered, until the service is killed."""
    n = first
    try:
        while not stop.is_set():
            sent_data.add(n)
            page.send(39, name_field(NAME) + version(n))
            page.recv_code(79, 10)
            sent_config.add(n)
            page.send(55, qf.text(f"Soak.k={n}"))
            page.recv_code(115, 10)
            n += 1
    except Exception:
        pass  # the kill ends the connection


def kill_loop(root: Path, index: int, failures: list[str], counts: list[int], versions: list[int]):
    rng = random.Random(index)
    try:
        svc = qf.start_service(root / f"k{index}", config={"ConfigInfo": {"version": "3"}},
                               files={NAME: version(0)})
        sent_data, sent_config = {0}, set()
        first = 1
        for _ in range(KILLS_EACH):
            page = svc.page(timeout=10)
            stop = threading.Event()
            t = threading.Thread(target=writer, args=(page, first, sent_data, sent_config, stop), daemon=True)
            t.start()
            time.sleep(rng.uniform(0.05, 0.6))
            svc.proc.send_signal(signal.SIGKILL)
            svc.proc.wait(10)
            stop.set()
            t.join(15)
            page.close()
            svc.pages.clear()
            versions[index] = check_data(svc.folder / NAME, sent_data)
            check_config(svc.folder / "config.ini", svc.port, sent_config)
            counts[index] += 1
            first = max(sent_data) + 1
            svc.stderr.close()
            svc.start()
        svc.stop()
    except Exception as e:
        failures.append(f"folder {index}: {e!r}")


def test_sigkill_during_file_and_config_writes_never_leaves_a_broken_file(tmp_path):
    failures: list[str] = []
    counts = [0] * FOLDERS
    versions = [0] * FOLDERS
    threads = [threading.Thread(target=kill_loop, args=(tmp_path, i, failures, counts, versions))
               for i in range(FOLDERS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(600)
    assert not failures, "\n".join(failures)
    assert sum(counts) == FOLDERS * KILLS_EACH
    assert min(versions) > KILLS_EACH, f"too few writes landed between the kills: {versions}"
    leftovers = [p.name for p in tmp_path.glob("k*/svc/*") if p.name not in
                 {NAME, "config.ini", "quintar.ini", "quintar.log", "stderr.txt"} and not p.name.startswith("lib")
                 and not p.name.startswith("quintar")]
    # An interrupted write leaves its temporary file beside the target (never the target).
    print(f"kill: {sum(counts)} kills, last versions {versions}, temporary files left: {len(leftovers)}")
