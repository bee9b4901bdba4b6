"""Fault: a storm of 10,000 malformed frames over raw sockets (short headers, length fields
that lie, text frames, fragments out of order, oversized and unmasked frames, bad opcodes,
frames cut off mid-way). The service stays up and answers the next valid command.

Frames that break the WebSocket protocol end their connection (the library closes it); the
storm then opens a new one and goes on.
"""
from __future__ import annotations

import base64
import os
import random
import socket
import struct
import time

import quintar_fixture as qf

FRAMES = 10000
MAX_MESSAGE = 65536


def handshake(port: int) -> socket.socket:
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = s.recv(4096)
        if not chunk:
            raise ConnectionError("closed during the handshake")
        answer += chunk
    assert answer.startswith(b"HTTP/1.1 101"), answer[:200]
    s.setblocking(False)
    return s


def frame(payload: bytes, opcode: int = 2, fin: bool = True, mask: bool = True, rsv: int = 0,
          declared: int | None = None) -> bytes:
    """One WebSocket frame as a client sends it; `declared` lies about the payload length."""
    n = len(payload) if declared is None else declared
    head = bytes([(0x80 if fin else 0) | (rsv << 4) | opcode])
    m = 0x80 if mask else 0
    if n < 126:
        head += bytes([m | n])
    elif n < 65536:
        head += bytes([m | 126]) + struct.pack(">H", n)
    else:
        head += bytes([m | 127]) + struct.pack(">Q", n)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def header(code: int, length: int, flag: int = 0) -> bytes:
    return struct.pack(">HBBI" if flag == 1 else "<HBBI", code, flag, 0, length)


# Codes the storm may use inside well-framed messages: none that opens a dialog or ends a
# process, so that every one is answered or dropped at once.
SAFE_CODES = [0, 1, 13, 14, 15, 17, 18, 19, 23, 31, 38, 44, 47, 52, 54, 56, 58, 64, 65, 100, 0xFFFF]


def malformed(rng: random.Random) -> tuple[bytes, bool]:
    """A malformed frame (or frames) and whether it breaks the protocol (ends the connection)."""
    kind = rng.randrange(12)
    code = rng.choice(SAFE_CODES)
    if kind == 0:  # a binary message shorter than the 8-byte header
        return frame(os.urandom(rng.randrange(8))), False
    if kind == 1:  # a length field claiming more than arrived
        body = os.urandom(rng.randrange(0, 64))
        return frame(header(code, len(body) + rng.randrange(1, 1 << 20), rng.randrange(3)) + body), False
    if kind == 2:  # a length field claiming less than arrived
        return frame(header(code, 0, rng.randrange(3)) + os.urandom(rng.randrange(1, 300))), False
    if kind == 3:  # a text frame
        return frame(header(54, 0) if rng.random() < 0.5 else b"hello", opcode=1), False
    if kind == 4:  # a binary message in fragments (well formed: delivered whole, then dropped)
        body = header(code, 4) + b"\x00\x00\x00"
        return frame(body[:3], fin=False) + frame(body[3:], opcode=0), False
    if kind == 5:  # a continuation frame with no message to continue
        return frame(os.urandom(10), opcode=0), True
    if kind == 6:  # a new message while a fragmented one is open
        return frame(b"\x36\x00", fin=False) + frame(b"\x36\x00\x00\x00\x00\x00\x00\x00"), True
    if kind == 7:  # larger than MAX_MESSAGE_SIZE, declared in the header
        return frame(b"", declared=rng.choice([MAX_MESSAGE + 1, 1 << 31, (1 << 63) - 1]))[:14], True
    if kind == 8:  # not masked
        return frame(header(54, 0), mask=False), True
    if kind == 9:  # a reserved opcode or a reserved bit
        return (frame(b"x", opcode=rng.choice([3, 4, 5, 6, 7, 11, 12, 13, 14, 15])) if rng.random() < 0.5
                else frame(header(54, 0), rsv=rng.choice([1, 2, 4]))), True
    if kind == 10:  # a control frame that is fragmented or too long
        return (frame(b"p", opcode=9, fin=False) if rng.random() < 0.5 else frame(b"p" * 126, opcode=9)), True
    # a frame cut off mid-way, then the connection ends
    return frame(header(code, 100) + os.urandom(100))[:rng.randrange(1, 20)], True


def drain(s: socket.socket) -> bool:
    """Reads whatever the service sent; False when it has closed the connection."""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return False
    except BlockingIOError:
        return True
    except OSError:
        return False


def test_ten_thousand_malformed_frames_then_a_valid_command(services):
    svc = services.start(config={"ConfigInfo": {"version": "3"}},
                         security={"WebSocket": {"MAX_MESSAGE_SIZE": str(MAX_MESSAGE)}})
    rng = random.Random(20240601)
    sent = connections = 0
    s = handshake(svc.port)
    connections += 1
    started = time.monotonic()
    while sent < FRAMES:
        data, fatal = malformed(rng)
        try:
            s.sendall(data)
        except BlockingIOError:
            s.setblocking(True)
            s.sendall(data)
            s.setblocking(False)
        except OSError:
            fatal = True
        sent += 1
        alive = drain(s)
        if fatal or not alive:
            s.close()
            assert svc.proc.poll() is None, f"quintar ended during the storm:\n{svc.log()[-3000:]}"
            s = handshake(svc.port)
            connections += 1
    s.close()
    elapsed = time.monotonic() - started

    assert svc.proc.poll() is None, svc.log()[-3000:]
    page = svc.page()
    page.send(54)
    assert page.recv_code(109) == bytes.fromhex("6D 00 00 00 02 00 00 00 30 00")
    page.send(13)
    assert page.recv_code(24) == bytes.fromhex("18 00 00 00 04 00 00 00 03 00 00 00")
    log = svc.log()
    assert "shorter than the 8-byte header, dropped" in log
    assert "exceeds the" in log and "payload bytes received, dropped" in log
    print(f"storm: {sent} frames over {connections} connections in {elapsed:.1f} s")
