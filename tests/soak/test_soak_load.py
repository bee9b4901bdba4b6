"""Soak: 16 pages send mixed commands for a minute while the stand-in pen SDK floods pen
points to every page, and one more page never reads.

- no crash; every reply to a reading page arrives, in the order of its commands (replies to
  the asker are matched one by one: their texts carry the request), and every broadcast
  (52 -> 105, 38 -> 77) reaches every reading page;
- the page that never reads (it asks for large replies meant for it alone) is disconnected,
  with the library's log line, once its send queue passes security.ini [WebSocket] SEND_QUEUE_LIMIT
  (lowered here to 1 MiB);
- the service's resident memory at the end is within 10 % of its value after warm-up.

SOAK_SECONDS (default 60) sets the length of the mixed load.
"""
from __future__ import annotations

import os
import random
import socket
import struct
import threading
import time
from pathlib import Path

import websocket

import quintar_fixture as qf

SECONDS = float(os.environ.get("SOAK_SECONDS", "60"))
READERS = 16
SEND_QUEUE_LIMIT = 1024 * 1024
FILE = os.urandom(4 * 1024)

# A dongle that connects one pen, which then draws without end at 400 points a second
# (to every page: 6,800 pen messages a second in all).
SCENARIO = """
device 10 "Robot Dongle" first="usb:1" numbers=1,2
rate 400
form 24
pressure 500

on open
  delay 100
  link standby

on scan
  link scanning
  found 1 "Pen One"

on connect 1
  link connecting
  link connected
  loop
    line 0 0 9999 9999 500
    up
  end
"""

MIC_VOL = bytes.fromhex("6D 00 00 00 02 00 00 00 30 00")
VERSION = bytes.fromhex("18 00 00 00 04 00 00 00 03 00 00 00")
BROADCAST_CODES = {105, 77, 119}


def text_reply(code: int, s: str) -> bytes:
    return struct.pack("<HBBI", code, 0, 0, len(s) + 1) + s.encode() + b"\0"


def code_of(m: bytes) -> int:
    return struct.unpack("<H", m[:2])[0]


def sanitized(pid: int) -> bool:
    """A sanitizer build holds freed memory in its quarantine: its resident set says nothing."""
    maps = Path(f"/proc/{pid}/maps").read_text()
    return "libasan" in maps or "libtsan" in maps


def rss_kib(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


class Reader(threading.Thread):
    """One reading page: batches of mixed commands, each batch's asker replies checked in order."""

    def __init__(self, index: int, page: qf.Page, stop_at: float, counts: dict, lock: threading.Lock):
        super().__init__(daemon=True)
        self.index, self.page, self.stop_at = index, page, stop_at
        self.counts, self.lock = counts, lock
        self.received = {105: 0, 77: 0, 119: 0}
        self.asker_replies = 0
        self.error: str | None = None
        self.rng = random.Random(index)
        self.seq = 0

    def command(self):
        """One command and the replies it owes this page alone (in order)."""
        self.seq += 1
        kind = self.rng.choices(["54", "13", "56", "55", "52", "38"], [3, 2, 2, 1, 1, 1])[0]
        if kind == "54":
            return qf.msg(54), [MIC_VOL]
        if kind == "13":
            return qf.msg(13), [VERSION]
        if kind == "56":
            request = f"Soak.r{self.index}x{self.seq}"
            return qf.msg(56, qf.text(request)), [text_reply(117, request + "=")]
        if kind == "55":
            request = f"Soak.w{self.index}={self.seq}"
            return qf.msg(55, qf.text(request)), [text_reply(115, request)] * 2
        with self.lock:
            self.counts[kind] += 1
        if kind == "52":
            return qf.msg(52), []
        return qf.msg(38, qf.text("file.bin")), []

    def take(self, m: bytes) -> bool:
        """Counts a broadcast; False when `m` is not one."""
        code = code_of(m)
        if code not in BROADCAST_CODES:
            return False
        if code == 77 and m[264:] != FILE:
            raise AssertionError("file data 77 with other contents")
        if code == 105 and m != text_reply(105, "1935"):
            raise AssertionError(f"unexpected 105 {m.hex(' ')}")
        self.received[code] += 1
        return True

    def run(self):
        try:
            while time.monotonic() < self.stop_at:
                batch = [self.command() for _ in range(self.rng.randint(1, 4))]
                for request, _ in batch:
                    self.page.send_raw(request)
                expected = [r for _, replies in batch for r in replies]
                for want in expected:
                    while True:
                        m = self.page.recv(15)
                        if not self.take(m):
                            break
                    if m != want:
                        raise AssertionError(f"page {self.index}: expected {want.hex(' ')}, got {m.hex(' ')}")
                    self.asker_replies += 1
        except Exception as e:  # reported by the test
            self.error = f"page {self.index}: {e!r}"

    def drain(self, totals: dict, deadline: float):
        """After every page has stopped sending: reads until every broadcast has arrived."""
        try:
            while self.received[105] < totals["52"] or self.received[77] < totals["38"]:
                m = self.page.recv(max(0.1, deadline - time.monotonic()))
                if not self.take(m):
                    raise AssertionError(f"page {self.index}: unexpected {m[:16].hex(' ')}")
        except Exception as e:
            self.error = self.error or f"page {self.index} drain: {e!r} ({self.received} of {totals})"


def ask_without_reading(ws):
    """Key reads whose replies repeat their 60 KB request text, to this page alone."""
    request = qf.msg(56, qf.text("Soak.silent " + "x" * 60000))
    try:
        for _ in range(1000):
            ws.send_binary(request)
    except (OSError, websocket.WebSocketException):
        pass  # disconnected: what the test waits for


def test_sixteen_pages_pen_flood_and_a_page_that_never_reads(services):
    svc = services.start(config={"ConfigInfo": {"version": "3"}},
                         security={"WebSocket": {"SEND_QUEUE_LIMIT": str(SEND_QUEUE_LIMIT)}},
                         files={"robotpen.scenario": SCENARIO, "file.bin": FILE})
    pages = [svc.page(timeout=30) for _ in range(READERS)]
    # Its receive buffer is kept small so that the service's queue for it fills soon.
    silent = websocket.create_connection(svc.url, timeout=5,
                                         sockopt=((socket.SOL_SOCKET, socket.SO_RCVBUF, 4096),))
    threading.Thread(target=ask_without_reading, args=(silent,), daemon=True).start()

    pages[0].send(57, bytes([0]))  # the pen starts: points flow to every page
    started = time.monotonic()
    counts = {"52": 0, "38": 0}
    lock = threading.Lock()
    readers = [Reader(i, p, started + SECONDS, counts, lock) for i, p in enumerate(pages)]
    for r in readers:
        r.start()

    svc.wait_log("the page does not read; closing", timeout=SECONDS / 2)
    time.sleep(max(0.0, started + min(15.0, SECONDS / 4) - time.monotonic()))
    warm = rss_kib(svc.proc.pid)

    for r in readers:
        r.join(SECONDS + 60)
    end = rss_kib(svc.proc.pid)
    deadline = time.monotonic() + 30
    for r in readers:
        r.drain(counts, deadline)

    assert svc.proc.poll() is None, svc.log()[-3000:]
    errors = [r.error for r in readers if r.error]
    assert not errors, "\n".join(errors)
    assert all(r.asker_replies > 0 for r in readers)
    assert all(r.received[119] > 100 for r in readers), [r.received[119] for r in readers]
    assert counts["52"] > 0 and counts["38"] > 0
    if not sanitized(svc.proc.pid):
        assert abs(end - warm) <= warm * 0.10, f"resident memory {warm} KiB after warm-up, {end} KiB at the end"

    # The page that never read is gone: once its buffered bytes are read, the stream ends.
    silent.settimeout(5)
    ended = False
    try:
        for _ in range(100000):
            if silent.recv_data()[0] == websocket.ABNF.OPCODE_CLOSE:
                ended = True
                break
    except (websocket.WebSocketConnectionClosedException, ConnectionError, OSError):
        ended = True
    assert ended, "the page that never read is still connected"
    silent.close()
    print(f"soak: {sum(r.asker_replies for r in readers)} asker replies, {counts} broadcasts, "
          f"{sum(r.received[119] for r in readers)} pen messages, RSS {warm} -> {end} KiB")
