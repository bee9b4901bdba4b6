"""Pen bridge end to end: the real quintar with our stand-in robot pen SDK playing a test
scenario, and our test build of the Pendo library copied into the service folder."""
from __future__ import annotations

import os
import struct
import time

import pytest

import quintar_fixture as qf

SCENARIO = qf.robot_scenario(settings=["trace trace.txt", "rate 2000", "form 24", "pressure 500"],
                             on_open=["delay 200", "link standby"],
                             linked=["line 0 0 999 1998 1000", "up"])

POINTS = [(500, i, 2 * i) for i in range(1000)] + [(0, 999, 1998)]


def status(code: int) -> bytes:
    return bytes([0x77, 0, 0, 0, 10, 0, 0, 0, 3, code])


RESOLUTION = bytes.fromhex("77 00 00 00 0D 00 00 00 01 FF 37 FF 1F")


@pytest.fixture(scope="module")
def robot(tmp_path_factory):
    svc = qf.start_service(tmp_path_factory.mktemp("pen"), files={"robotpen.scenario": SCENARIO})
    yield svc
    svc.stop()


def wait_trace(svc, line: str, timeout: float = 5.0) -> str:
    deadline = time.monotonic() + timeout
    while True:
        try:
            text = (svc.folder / "trace.txt").read_text()
        except FileNotFoundError:
            text = ""
        if line + "\n" in text:
            return text
        if time.monotonic() > deadline:
            raise AssertionError(f"trace lacks {line!r}:\n{text}")
        time.sleep(0.05)


def test_init_streams_status_resolution_and_every_point_in_order(robot):
    page = robot.page()
    page.send(57, bytes([0]))
    got = []
    while sum(1 for m in got if m[8] == 2) < len(POINTS):
        got.append(page.recv(10))
    statuses = [m for m in got if m[8] == 3]
    # The Init report (4) comes from the main thread, the others from the worker in order.
    assert sorted(statuses) == sorted([status(s) for s in (4, 5, 6, 7, 8)])
    assert [m for m in statuses if m != status(4)] == [status(s) for s in (5, 6, 7, 8)]
    rest = [m for m in got if m[8] != 3]
    assert rest[0] == RESOLUTION
    assert rest[1:] == [qf.pen_point(*p) for p in POINTS]
    page.expect_silence(0.3)
    trace = wait_trace(robot, "ConnectSlave 1")
    assert "RegisterCallback 9\n" in trace and "SendCommand 8\n" in trace and "SendCommand 10\n" in trace

    # Init again while connected: the resolution, then the state.
    page.send(57, bytes([0]))
    assert page.recv() == RESOLUTION
    assert page.recv() == status(8)
    robot.wait_log("CVexaPen::Init,already connected,send width: 14335,height:8191")


def test_rotate_and_uninit_reach_the_sdk(robot):
    page = robot.page()
    page.send(57, bytes([2, 9, 9]))
    wait_trace(robot, "SetRotation 90")
    page.send(57, bytes([1]))
    wait_trace(robot, "Close")
    page.expect_silence(0.3)


def test_no_payload_and_unused_sub_commands(robot):
    page = robot.page()
    page.send(57)
    robot.wait_log("CLive::ProcessExtInputCmd,param is null")
    page.send(57, bytes([200]))
    robot.wait_log("CLive::ProcessExtInputCmd,200")
    page.expect_silence(0.3)


def test_pendo_without_library(robot):
    page = robot.page()
    page.send(57, bytes([11]))
    page.expect_silence(0.3)
    page.send(57, bytes([10]))
    assert page.recv() == bytes.fromhex("77 00 00 00 0D 00 00 00 0A FF FF FF FF")
    robot.wait_log("error load dll " + robot.folder_text + "DigitNoteUSBController.dll")


def test_pendo_library_connects_and_relays_points(tmp_path):
    library = (qf.TESTLIBS_DIR / "DigitNoteUSBController.dll").read_bytes()
    svc = qf.start_service(tmp_path, files={"DigitNoteUSBController.dll": library},
                           env={"PENDO_TEST_POINTS": "3"})
    try:
        page = svc.page()
        page.send(57, bytes([10]), flag=1)
        got = [page.recv() for _ in range(4)]
        result = bytes.fromhex("77 00 01 00 0D 00 00 00 0A 00 00 00 00")
        assert result in got
        points = [m for m in got if m != result]
        assert points == [bytes([0x77, 0, 1, 0, 15, 0, 0, 0, 14]) + struct.pack(">HHH", 300 + i, 1000 + i, 2000 + i)
                          for i in range(3)]
        page.send(57, bytes([11]))
        assert page.recv() == bytes.fromhex("77 00 00 00 0D 00 00 00 0B 00 00 00 00")
        page.send(57, bytes([12]))  # the library sends 3 more points on its own thread
        got = [page.recv() for _ in range(4)]
        assert bytes.fromhex("77 00 00 00 0D 00 00 00 0C 00 00 00 00") in got
    finally:
        svc.stop()


def wait_for_text(path, needle: str, timeout: float = qf.REPLY_TIMEOUT) -> str:
    deadline = time.monotonic() + timeout
    while True:
        text = path.read_text(errors="replace") if path.is_file() else ""
        if needle in text or time.monotonic() > deadline:
            return text
        time.sleep(0.05)


FLOOD = ["loop", "  line 0 0 9999 9999 " + "1000", "end"]


@pytest.mark.parametrize("setting, error", [
    ("rate 1000000", "rate must lie in (0, 100000]"),
    ("trace flood.txt points max=1073741824", "out of range: 1073741824"),
])
def test_a_scenario_past_the_sdks_bounds_plays_nothing(services, setting, error):
    """The SDK bounds its rate (a real pen sends a few hundred points a second, the pen bench
    20,000) and its trace (64 MiB): a scenario asking for more is an error, reported on
    stderr, and counts as none."""
    s = services.start(files={"robotpen.scenario": qf.robot_scenario(
        settings=["trace flood.txt points", setting], on_open=["delay 200", "link standby"], linked=FLOOD)})
    page = s.page()
    page.send(57, bytes([0]))
    assert f"robotpen.scenario:3: {error}" in wait_for_text(s.folder / "stderr.txt", "robotpen.scenario:3:")
    assert not (s.folder / "flood.txt").exists()


def test_the_trace_stops_at_its_limit_while_the_points_go_on(services):
    """A scenario that streams points as fast as the SDK allows, each traced: the trace stops
    at its limit with one line saying so, and the file grows no more."""
    s = services.start(files={"robotpen.scenario": qf.robot_scenario(
        settings=["trace flood.txt points max=65536", "rate 100000"], on_open=["delay 200", "link standby"],
        linked=FLOOD)})
    page = s.page()
    page.send(57, bytes([0]))
    stopped = "trace stopped: its limit of 65536 bytes is reached\n"
    trace = wait_for_text(s.folder / "flood.txt", stopped)
    assert trace.endswith(stopped) and trace.count("trace stopped") == 1
    assert 65536 - 40 < len(trace) - len(stopped) <= 65536
    while page.recv_code(119)[8] != 2:  # the points still reach the page
        pass
    page.send(57, bytes([1]))
    assert s.stop() == 0
    assert (s.folder / "flood.txt").read_text() == trace


# How a link takes the trace's place: (make it in the folder, the file it would write).
TRACE_LINKS = {
    "symbolic": lambda folder: (os.symlink("security.ini", folder / "trace.txt"), folder / "security.ini")[1],
    "hard": lambda folder: (os.link(folder / "security.ini", folder / "trace.txt"), folder / "security.ini")[1],
    "dangling": lambda folder: (os.symlink("../made-by-the-trace.txt", folder / "trace.txt"),
                                folder.parent / "made-by-the-trace.txt")[1],
}


@pytest.mark.parametrize("link", TRACE_LINKS)
def test_the_trace_writes_through_no_link(services, link):
    """A link where the trace goes (to security.ini, or to a file that does not exist yet) is
    not written through: the trace is left out, the points flow, and the file it leads to
    stays as it was."""
    s = services.start(files={"robotpen.scenario": qf.robot_scenario(
        settings=["trace trace.txt"], on_open=["delay 200", "link standby"], linked=["line 0 0 9 9 10", "up"])},
        security={"WebSocket": {"ALLOWED_ORIGINS": "http://app.example"}})
    target = TRACE_LINKS[link](s.folder)
    before = target.read_bytes() if target.exists() else None
    page = s.page(origin="http://app.example")
    page.send(57, bytes([0]))
    points = []
    while len(points) < 11:  # every point arrives
        m = page.recv_code(119)
        if m[8] == 2:
            points.append(m)
    assert points[-1] == qf.pen_point(0, 9, 9)
    assert (target.read_bytes() if target.exists() else None) == before
    assert os.path.islink(s.folder / "trace.txt") or os.stat(s.folder / "trace.txt").st_nlink == 2
