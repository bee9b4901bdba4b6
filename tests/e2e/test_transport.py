"""The WebSocket transport through the real service: the bound on what all pages' messages
hold together (arriving, and waiting while a save dialog holds their handling), the cap on
connections with the descriptors it keeps free, and messages cut short that still set the
byte order."""
from __future__ import annotations

import re
import resource
import shutil
import socket
import struct
import time

import pytest
import websocket

import quintar_fixture as qf
from test_desktop_record_dialog import DialogDisplay

VERSION_REPLY = bytes.fromhex("18 00 00 00 04 00 00 00 03 00 00 00")  # 24 answering 13, version 3


def send_piece(page: qf.Page, data: bytes, first: bool, last: bool) -> None:
    opcode = websocket.ABNF.OPCODE_BINARY if first else websocket.ABNF.OPCODE_CONT
    page.ws.send_frame(websocket.ABNF.create_frame(data, opcode, fin=1 if last else 0))


def ping_answer(page: qf.Page) -> tuple[int, bytes]:
    """Pings and returns the first control frame that comes back: the pong once the service
    has read everything sent before the ping, or its close frame."""
    page.ws.ping(b"sync")
    page.ws.settimeout(10)
    while True:
        opcode, data = page.ws.recv_data(control_frame=True)
        if opcode in (websocket.ABNF.OPCODE_PONG, websocket.ABNF.OPCODE_CLOSE):
            return opcode, data


def test_unfinished_messages_of_all_pages_are_bounded_together(services):
    bound, piece = 1000000, 300000  # three pieces fit, a fourth does not
    s = services.start(config={"ConfigInfo": {"version": "3"}},
                       security={"WebSocket": {"MAX_PENDING_BYTES": str(bound)}})
    pages = [s.page() for _ in range(6)]

    def message(first: int) -> bytes:  # command 13: `first` bytes now, 100 to finish it
        return qf.msg(13, bytes(first + 100 - 8))

    messages = {i: message(piece) for i in range(4)}
    for i in range(3):
        send_piece(pages[i], messages[i][:piece], first=True, last=False)
        assert ping_answer(pages[i])[0] == websocket.ABNF.OPCODE_PONG
    send_piece(pages[3], messages[3][:piece], first=True, last=False)
    opcode, data = ping_answer(pages[3])
    assert opcode == websocket.ABNF.OPCODE_CLOSE
    assert struct.unpack(">H", data[:2])[0] == 1009
    s.wait_log(f"would pass {bound} bytes (MAX_PENDING_BYTES); closing with 1009")

    # The closed page's bytes are let go: 900000 + 90000 fit.
    messages[4] = message(90000)
    send_piece(pages[4], messages[4][:90000], first=True, last=False)
    assert ping_answer(pages[4])[0] == websocket.ABNF.OPCODE_PONG
    for i, first in ((0, piece), (1, piece), (2, piece), (4, 90000)):
        send_piece(pages[i], messages[i][first:], first=False, last=True)
        assert pages[i].recv(10) == VERSION_REPLY
    # Finished messages are let go too.
    pages[5].send_raw(message(900000 - 100))
    assert pages[5].recv(10) == VERSION_REPLY


# The display of this file (conftest's `display` fixture): the save dialog holds the handling.
DISPLAY_CLASS = DialogDisplay


@pytest.mark.skipif(not all(shutil.which(t) for t in ("Xvfb", "xdotool", "xprop")),
                    reason="needs Xvfb, xdotool and xprop")
def test_messages_waiting_behind_a_save_dialog_count_towards_the_bound(services, display):
    """Command 8's dialog holds every later command. Whole 39s that wait meanwhile count
    towards MAX_PENDING_BYTES with unfinished ones: the page whose 39 would pass it is closed
    with 1009 and its file never written. A page that left still has its 39 handled, in
    arrival order, once the dialog is cancelled; then the bound is free again."""
    bound, size = 3000000, 1000000  # two waiting 39s fit, a third does not
    s = services.start(env={"DISPLAY": display.name}, security={"WebSocket": {"MAX_PENDING_BYTES": str(bound)}})
    dialog, first, leaving, refused, after = (s.page() for _ in range(5))
    dialog.send(8)
    display.wait_dialog()

    def put(page: qf.Page, name: bytes, contents: bytes) -> tuple[int, bytes]:
        page.send(39, name.ljust(256, b"\0") + contents)
        return ping_answer(page)

    contents = {name: bytes([n]) * size for n, name in enumerate((b"a.bin", b"b.bin", b"c.bin"), 1)}
    assert put(first, b"a.bin", contents[b"a.bin"])[0] == websocket.ABNF.OPCODE_PONG
    assert put(leaving, b"b.bin", contents[b"b.bin"])[0] == websocket.ABNF.OPCODE_PONG
    opcode, data = put(refused, b"c.bin", contents[b"c.bin"])
    assert opcode == websocket.ABNF.OPCODE_CLOSE
    assert struct.unpack(">H", data[:2])[0] == 1009
    s.wait_log(f"would pass {bound} bytes (MAX_PENDING_BYTES); closing with 1009")
    leaving.close()
    display.cancel()
    assert dialog.recv_code(52) == bytes.fromhex("34 00 00 00 00 00 00 00")
    for name in (b"a.bin", b"b.bin"):
        assert dialog.recv_code(79)[8:] == name.ljust(256, b"\0")
        assert (s.folder / name.decode()).read_bytes() == contents[name]
    assert not (s.folder / "c.bin").exists()
    # Handled messages hold nothing: nearly the whole bound fits one message again.
    after.send(39, b"d.bin".ljust(256, b"\0") + bytes(bound - 100000))
    assert dialog.recv_code(79)[8:] == b"d.bin".ljust(256, b"\0")


def refusal_lines(log: str, cap: int) -> tuple[int, int]:
    """The log's lines about connections refused past the cap: how many, and how many
    connections they count together."""
    lines = events = 0
    for line in log.splitlines():
        if f"refused: {cap} connections are open (MAX_CONNECTIONS)" in line:
            lines, events = lines + 1, events + 1
        elif m := re.search(rf"OnAccept, (\d+) more connections refused in the last second: {cap} connections", line):
            lines, events = lines + 1, events + int(m[1])
    return lines, events


# How the cap comes about: MAX_CONNECTIONS of security.ini, or half a small descriptor limit.
CAPS = [
    pytest.param({"security": {"WebSocket": {"MAX_CONNECTIONS": "8"}}}, 8, id="MAX_CONNECTIONS"),
    pytest.param({"limits": {resource.RLIMIT_NOFILE: (128, 128)}}, 64, id="descriptor limit",
                 marks=pytest.mark.skipif(qf.WINDOWS, reason="descriptor limits are Linux's")),
]


@pytest.mark.parametrize("setup,cap", CAPS)
def test_connections_past_the_cap_are_closed_at_once_and_descriptors_stay_free(services, setup, cap):
    """A local program floods the port with connections and holds those it gets: past the cap
    each is closed at once, the log counts them in a line a second at most, and a page already
    in still gets a file (a descriptor) answered."""
    s = services.start(**setup)
    page = s.page()
    held = [socket.create_connection(("127.0.0.1", s.port), timeout=10) for _ in range(cap - 1)]
    start = time.monotonic()
    flood = 200
    for _ in range(flood):  # held too: the service's side is what is closed
        held.append(socket.create_connection(("127.0.0.1", s.port), timeout=10))
        try:
            assert held[-1].recv(1) == b""  # closed, not answered
        except ConnectionResetError:
            pass
    page.send(38, b"config.ini\0")
    assert page.recv_code(77)[8:18] == b"config.ini"
    lines, events = qf.wait_for(lambda: refusal_lines(s.log(), cap), lambda counted: counted[1] == flood, 20)
    assert events == flood, s.log()[-3000:]
    assert lines <= 1 + (time.monotonic() - start), s.log()[-3000:]
    assert "Too many open files" not in s.log()
    if "limits" in setup:
        assert f"MAX_CONNECTIONS=1024 lowered to {cap}, half the descriptor limit 128" in s.log()
    for h in held:
        h.close()


SCENARIO = qf.robot_scenario(settings=["form 24"], on_open=["link standby"],
                             linked=["loop", "  point 10 20 500", "  delay 20", "end"])


def pen_point(flag: int) -> bytes:
    """The scenario's pen point."""
    return qf.pen_point(500, 10, 20, flag)


def test_messages_cut_short_set_the_byte_order_and_are_dropped(services):
    """Pen points keep coming from the pen's thread; they follow the stored byte order, which
    each message that has a byte 2 sets, even one too short to be handled."""
    s = services.start(config={"ConfigInfo": {"version": "3"}}, files={"robotpen.scenario": SCENARIO})
    page = s.page()
    page.send(57, bytes([0]))
    cases = [
        (bytes([0, 13, 1]), 1, "message of 3 bytes is shorter than the 8-byte header"),
        (bytes([13, 0, 0, 0, 0, 0, 0]), 0, "message of 7 bytes is shorter than the 8-byte header"),
        (bytes([0, 13, 1, 0, 0, 0, 0, 5]), 1, "length field 5 exceeds the 0 payload bytes"),
        (bytes([13, 0, 2, 0, 0, 0]), 0, "message of 6 bytes is shorter than the 8-byte header"),
    ]
    expected = pen_point(0)
    for short, flag, logged in [(b"", 0, "")] + cases:
        if short:
            page.send_raw(short)
            expected = pen_point(flag)
        deadline = time.monotonic() + 10
        while True:
            m = page.recv(10)
            # Nothing but pen messages: a message cut short is never handled as a command.
            assert m[:2] == b"\x77\x00", m.hex(" ")
            if m == expected:
                break
            assert time.monotonic() < deadline, f"no pen point with flag {flag} after {short.hex(' ')}"
        if logged:
            s.wait_log(logged)
    page.send(13)  # a whole command after them is handled and answered
    assert page.recv_code(24) == VERSION_REPLY
