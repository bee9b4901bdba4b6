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


MIB = 1 << 20
CUT = 1024


def cut(text: str) -> str:
    """A page's text as the log holds it."""
    return text if len(text) <= CUT else text[:CUT] + f"...({len(text) - CUT} more bytes)"


def cam_request(cam: bytes, uri: bytes) -> bytes:
    """Command 42's payload: 8 bytes, the camera name field (256 bytes), the address."""
    return bytes(8) + cam.ljust(256, b"\0") + uri + b"\0"


LONG_NAME = "n" * (11 * MIB)
LONG_URI = "rtmp://h/" + "u" * (3 * MIB)
LONG_TOKEN = "t" * (3 * MIB)
# command, payload, its reply's code, the log line the text ends up in
LONG_TEXTS = [
    (38, text(LONG_NAME), 78, f"CLive::FileGetProc, get:{cut(LONG_NAME)} fail"),
    (50, text(LONG_URI), 102, f"CLive::StartPush, param: {cut(LONG_URI)}"),
    (50, text(LONG_TOKEN + " rtmp://h/app"), 102, f"CLive::parsePushParam, param error:{cut(LONG_TOKEN)}"),
    (51, text(LONG_URI), 103, f"CLive::StopPush, param: {cut(LONG_URI)}"),
    (6, text(LONG_URI), 12, f"CLive::SSStart enter, uri={cut(LONG_URI)}"),
    (42, cam_request(b"cam", LONG_URI.encode()), 86, f"CLive::SSSCamStart enter, Cam=cam uri={cut(LONG_URI)}"),
    (29, audio_request(b"mic", LONG_URI.encode()), 60,
     f"CLive::AUDStart enter, sMic=mic, nMicLength=3, sUri={cut(LONG_URI)}, nUriLength={len(LONG_URI)}"),
    (48, text(LONG_TOKEN), 98, f"CLive::parseRecordParam, param error:{cut(LONG_TOKEN)}"),
]


def test_long_texts_from_pages_are_cut_and_the_log_keeps_its_history(services):
    s = services.start()
    page = s.page()
    first_line = s.log_lines()[0][2]
    before = s.log_size()
    for round in range(4):  # what once rotated the whole history away
        for code, payload, reply, _ in LONG_TEXTS:
            page.send(code, payload)
            answer = page.recv()
            assert answer[:2] == bytes([reply, 0]), (code, answer[:8].hex(" "))
            if code == 38:  # the name field holds the name's first 256 bytes
                assert answer == bytes([78, 0, 0, 0, 0, 1, 0, 0]) + LONG_NAME[:256].encode()
    page.send(50, text("rtmp://h/last"))
    page.recv()
    log = s.wait_log("CLive::StartPush, param: rtmp://h/last\n")
    texts = [t for _, _, t in s.log_lines()]
    for _, _, _, line in LONG_TEXTS:
        assert texts.count(line) >= 4, line[:80]
    assert max(len(t) for t in texts) < 3 * CUT
    assert s.log_size() - before < 64 * 1024
    assert texts[0] == first_line and not (s.folder / "quintar.1.log").exists()
    assert "more bytes)" in log


def test_names_longer_than_a_path_are_refused_before_use(services):
    s = services.start()
    page = s.page()
    for length in (255, 256, 257, 4096, 2 * MIB):
        name = "m" * length
        page.send(38, text(name))
        assert page.recv() == bytes([78, 0, 0, 0, 0, 1, 0, 0]) + name[:256].encode().ljust(256, b"\0")
        s.wait_log(f"CLive::FileGetProc, get:{cut(name)} fail\n")
