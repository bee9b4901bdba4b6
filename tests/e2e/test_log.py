"""The log through the real service: what a page sends never forges a line of its own."""
import re
import struct

import pytest

from quintar_fixture import WINDOWS, text

FORGED = "2030-01-01 00:00:00.000 [error] [1] CLive::forged, by a page"
LINE_START = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(error|warning|info|debug)\] \[\d+\] ")


def audio_request(mic: bytes, uri: bytes) -> bytes:
    """Command 29's payload: two lengths, the microphone name field (256 bytes), the address."""
    return struct.pack("<ii", len(mic), len(uri)) + mic.ljust(256, b"\0") + uri + b"\0"


def test_line_feeds_in_a_pages_text_forge_no_log_line(services):
    s = services.start()
    page = s.page()
    page.send(50, text("rtmp://h/app\n" + FORGED + "\r\n" + FORGED))
    assert page.recv()[:2] == bytes([102, 0])
    mic, uri = b"mic\n" + FORGED.encode(), b"rtmp://x\r" + FORGED.encode() + b"\x1b[2J"
    page.send(29, audio_request(mic, uri))
    assert page.recv()[:2] == bytes([60, 0])
    page.send(50, text("rtmp://h/last"))
    page.recv()
    log = s.wait_log("CLive::StartPush, param: rtmp://h/last\n")

    lines = log.splitlines()
    assert all(LINE_START.match(line) for line in lines), [x for x in lines if not LINE_START.match(x)]
    assert not [x for x in lines if x.startswith("2030-01-01")]
    assert f"] CLive::StartPush, param: rtmp://h/app\\n{FORGED}\\r\\n{FORGED}\n" in log
    assert (f"] CLive::AUDStart enter, sMic=mic\\n{FORGED}, nMicLength={len(mic)}, "
            f"sUri=rtmp://x\\r{FORGED}\\x1b[2J, nUriLength={len(uri)}\n") in log
    # The service's own texts keep their form: a format's final line feed ends its line.
    assert "] CLive::process_ws_msg, cmd=WS_CMD_START_PUSH\n" in log
    assert "\\n\n" not in log


def test_lines_end_with_a_line_feed_alone(services):
    s = services.start()
    page = s.page()
    page.send(50, text("rtmp://h/app"))
    page.recv()
    s.wait_log("CLive::StartPush, param: rtmp://h/app\n")
    raw = s.log_path.read_bytes()
    assert raw.endswith(b"\n") and b"\r" not in raw, raw[-200:]
