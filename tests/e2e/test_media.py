"""The media commands through the real service, byte for byte, with no media engine and no
desktop (the save dialog cannot open, so the record commands answer as cancelled)."""
import struct
import time

import pytest

import quintar_fixture
from quintar_fixture import text


def h(hexbytes: str) -> bytes:
    return bytes.fromhex(hexbytes)


def pos(value: int, flag: int = 0) -> bytes:
    return struct.pack(">i" if flag == 1 else "<i", value)


def mov_property(position: int, flag: int = 0) -> bytes:
    order = ">" if flag == 1 else "<"
    return struct.pack(order + "HBBI", 10, 0, 0, 288) + struct.pack(order + "8i", 0, 0, 0, 0, position, 0, 0, 0) + bytes(256)


def text_reply(code: int, s: str = "", flag: int = 0) -> bytes:
    body = text(s) if s else b""
    order = ">" if flag == 1 else "<"
    return struct.pack(order + "HBBI", code, 0, 0, len(body)) + body


def wait_count(svc, needle: str, n: int, timeout: float = 5.0) -> None:
    deadline = time.monotonic() + timeout
    while svc.log().count(needle) < n:
        assert time.monotonic() < deadline, f"{needle!r} not logged {n} times:\n{svc.log()[-3000:]}"
        time.sleep(0.05)


@pytest.fixture(scope="module")
def svc(tmp_path_factory):
    s = quintar_fixture.start_service(tmp_path_factory.mktemp("media"))
    yield s
    s.stop()


@pytest.fixture
def pages(svc):
    """Two pages: the one that asks and an onlooker."""
    a, b = svc.page(), svc.page()
    yield a, b
    a.close()
    b.close()


def test_seek_on_a_fresh_service_fails_without_property(svc, pages):
    a, b = pages
    a.send(5, pos(3000))
    assert a.recv() == h("09 00 00 00 00 00 00 00")
    assert b.recv() == h("09 00 00 00 00 00 00 00")
    a.expect_silence(0.3)


def test_pause_then_seek(svc, pages):
    a, b = pages
    a.send(3, pos(1500))
    assert a.recv() == h("04 00 00 00 00 00 00 00")
    a.send(5, pos(3000))
    assert a.recv() == mov_property(3000)
    assert a.recv() == h("08 00 00 00 00 00 00 00")
    # Every page gets the same three messages.
    assert [b.recv() for _ in range(3)] == [h("04 00 00 00 00 00 00 00"), mov_property(3000), h("08 00 00 00 00 00 00 00")]


def test_pause_and_seek_big_endian(svc, pages):
    a, _ = pages
    a.send(3, pos(256, 1), flag=1)
    assert a.recv() == h("00 04 00 00 00 00 00 00")
    a.send(5, pos(70000, 1), flag=1)
    prop = a.recv()
    assert prop == mov_property(70000, 1)
    assert prop[:8] == h("00 0a 00 00 00 00 01 20")
    assert a.recv() == h("00 08 00 00 00 00 00 00")


def test_pause_without_position_keeps_it_and_seek_without_goes_to_zero(svc, pages):
    a, _ = pages
    a.send(3, pos(1717))
    a.recv()
    a.send(3)
    assert a.recv() == h("04 00 00 00 00 00 00 00")
    # The second pause logs the position the first one stored.
    wait_count(svc, "CLive::MovPause, nPos=1717\n", 2)
    a.send(5)
    assert a.recv() == mov_property(0)
    assert a.recv() == h("08 00 00 00 00 00 00 00")


def test_resume_then_seek(svc, pages):
    a, _ = pages
    a.send(4)
    assert a.recv() == h("07 00 00 00 00 00 00 00")
    a.send(5, pos(42))
    assert a.recv() == mov_property(42)
    assert a.recv() == h("09 00 00 00 00 00 00 00")
    a.expect_silence(0.3)


def test_stop_then_seek(svc, pages):
    a, _ = pages
    for before in (3, 4):
        a.send(before, pos(5))
        a.recv()
        a.send(2)
        assert a.recv() == h("02 00 00 00 00 00 00 00")
        a.send(5, pos(9))
        assert a.recv() == h("09 00 00 00 00 00 00 00")
        a.expect_silence(0.3)


@pytest.mark.parametrize("code,payload,flag,reply", [
    (29, bytes(270), 1, "00 3c 00 00 00 00 00 00"),
    (29, b"", 0, "3c 00 00 00 00 00 00 00"),
    (6, text("rtmp://h/app"), 1, "00 0c 00 00 00 00 00 00 00 00 00 04"),
    (6, b"", 0, "0c 00 00 00 00 00 00 00 04 00 00 00"),
    (42, bytes(8) + text("Cam"), 0, "56 00 00 00 00 00 00 00 04 00 00 00"),
    (27, bytes(290), 1, "00 38 00 00 00 00 00 00 00 00 00 04"),
    (27, b"", 0, "38 00 00 00 00 00 00 00 01 00 00 00"),
    (7, b"", 0, "0d 00 00 00 00 00 00 00"),
    (43, b"", 1, "00 57 00 00 00 00 00 00"),
    (28, b"", 0, "39 00 00 00 00 00 00 00"),
    (30, b"", 0, "3d 00 00 00 00 00 00 00"),
    (9, b"", 1, "00 11 01 00 00 00 00 00"),
    (9, b"", 0, "11 00 00 00 00 00 00 00"),
], ids=lambda v: None if isinstance(v, (int, str)) else f"{len(v)}B")
def test_status_and_reason_replies_reach_every_page(svc, pages, code, payload, flag, reply):
    a, b = pages
    a.send(code, payload, flag=flag)
    assert a.recv() == h(reply)
    assert b.recv() == h(reply)
    a.expect_silence(0.2)


def test_push_answers_the_asking_page_only(svc, pages):
    a, b = pages
    a.send(50, text("rtmp://h/app"))
    assert a.recv() == text_reply(102, "rtmp://h/app")
    a.send(50)
    assert a.recv() == h("66 00 00 00 00 00 00 00")
    a.send(50, text("1 video=cam audio=mic rtmp://h/app"), flag=1)
    assert a.recv() == text_reply(102, "1 video=cam audio=mic rtmp://h/app", flag=1)
    a.send(50, text("Rtmp://h/app"))
    assert a.recv() == text_reply(102, "Rtmp://h/app")
    svc.wait_log("CLive::parsePushParam, url error:Rtmp://h/app")
    a.expect_silence(0.2)
    b.expect_silence(0.3)


def test_stop_texts_are_echoed(svc, pages):
    a, b = pages
    a.send(49, text("video=scr"))
    assert a.recv() == text_reply(99, "video=scr")
    a.send(51, text("rtmp://h/app"))
    assert a.recv() == text_reply(103, "rtmp://h/app")
    # The text ends at its first zero byte.
    a.send(51, b"abc\0def")
    assert a.recv() == text_reply(103, "abc")
    a.send(49)
    assert a.recv() == h("63 00 00 00 00 00 00 00")
    a.send(51)
    assert a.recv() == h("67 00 00 00 00 00 00 00")
    svc.wait_log("CLive::StopPush, param: NULL")
    a.send(46, text("ignored"))
    assert a.recv() == h("5e 00 00 00 00 00 00 00")
    b.expect_silence(0.3)


def test_record_with_four_tokens_answers_without_dialog(svc, pages):
    a, b = pages
    a.send(48, text("1 video=scr audio=mic 2"))
    assert a.recv() == text_reply(98, "1 video=scr audio=mic 2")
    svc.wait_log("CLive::parseRecordParam, too many param:1 video=scr audio=mic 2")
    a.send(48, text("video=SCR"))
    assert a.recv() == text_reply(98, "video=SCR")
    b.expect_silence(0.3)


def test_record_without_desktop_is_cancelled(svc, pages):
    a, b = pages
    a.send(48, text("video=scr"))
    assert a.recv() == text_reply(52, "video=scr")
    a.send(8, text("Mic 1"), flag=1)
    assert a.recv() == h("00 34 01 00 00 00 00 00")
    assert b.recv() == h("00 34 01 00 00 00 00 00")
    a.send(8)
    assert a.recv() == h("34 00 00 00 00 00 00 00")
    assert b.recv() == h("34 00 00 00 00 00 00 00")
    assert "m_sFile=" not in svc.log()
    b.expect_silence(0.2)


@pytest.mark.parametrize("code,payload,reply", [
    (3, h("10 27"), "04 00 00 00 00 00 00 00"),
    (5, h("01"), "08 00 00 00 00 00 00 00"),
    (27, h("05 00 00 00 06"), "38 00 00 00 00 00 00 00 04 00 00 00"),
    (27, bytes(24) + b"Window", "38 00 00 00 00 00 00 00 04 00 00 00"),
    (29, h("03 00"), "3c 00 00 00 00 00 00 00"),
    (29, bytes(8) + b"m" * 300, "3c 00 00 00 00 00 00 00"),
    (42, h("01 02 03"), "56 00 00 00 00 00 00 00 04 00 00 00"),
    (42, bytes(8) + b"c" * 256, "56 00 00 00 00 00 00 00 04 00 00 00"),
], ids=lambda v: f"{len(v)}B" if isinstance(v, bytes) else None)
def test_short_payloads_are_answered(svc, pages, code, payload, reply):
    a, _ = pages
    # A pause first, so that a short seek is answered from the paused state.
    a.send(3, pos(1))
    a.recv()
    a.send(code, payload)
    got = a.recv()
    if code == 5:
        assert got == mov_property(1)
        got = a.recv()
    assert got == h(reply)
    a.expect_silence(0.2)


def test_short_payload_fields_read_as_far_as_they_arrived(svc, pages):
    a, _ = pages
    a.send(3, h("10 27"))
    a.recv()
    svc.wait_log("CLive::MovPause, nPos=10000")
    a.send(27, h("05 00 00 00 06"))
    a.recv()
    svc.wait_log("enter, sInputName=, nX=5, nY=6, nWidth=0, nHeight=0, sOutputName=")
    a.send(29, struct.pack("<ii", 3, 9) + b"mic")
    a.recv()
    svc.wait_log("CLive::AUDStart enter, sMic=mic, nMicLength=3, sUri=, nUriLength=9")
    a.send(42, bytes(8) + text("Cam 1") + bytes(250) + text("rtmp://x"))
    a.recv()
    svc.wait_log("CLive::SSSCamStart enter, Cam=Cam 1 uri=rtmp://x")
    assert svc.proc.poll() is None
