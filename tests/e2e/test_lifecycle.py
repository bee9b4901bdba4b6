"""Start-up, the stop event, signals, bad frames and the secure port."""
import socket
import ssl
import struct
import subprocess
import time

import pytest
import websocket

import quintar_fixture
import stop_event_scenario
from quintar_fixture import LINUX, SERVICE_DIR, WINDOWS, msg

if WINDOWS:
    import wine


def quintar_stop(env):
    return subprocess.run([str(SERVICE_DIR / "quintar-stop")], env=env, capture_output=True, text=True, timeout=10)


def test_stop_event_stops_every_instance_and_a_new_one_starts(tmp_path):
    if WINDOWS:
        stop_event_scenario.two_instances_on_windows(tmp_path)
    else:
        stop_event_scenario.run("two_instances", "tmp")


@pytest.mark.skipif(WINDOWS, reason="needs a second Linux user (setpriv); Wine runs every program as the one "
                    "user of its prefix (the event's user-only DACL and owner check: NamedEventWinTest)")
def test_quintar_stop_is_scoped_to_the_user(services):
    """Another user has no instance running: its quintar-stop finds none and stops nothing."""
    import os
    import shutil
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        pytest.skip("needs root to act as another user")
    s = services.start()
    tool = SERVICE_DIR / "quintar-stop"
    # A user of its own: test_files runs a service as nobody (65534) at the same time.
    r = subprocess.run(["setpriv", "--reuid=65533", "--regid=65533", "--clear-groups", str(tool)],
                       capture_output=True, text=True, timeout=10, env={"PATH": "/usr/bin:/bin"})
    assert r.returncode == 1, r.stderr
    assert "no Quintar instance is running" in r.stderr
    time.sleep(0.2)
    assert s.proc.poll() is None


def test_the_systems_stop_request_stops_cleanly(services):
    """The system's stop request for one process: SIGTERM; on Windows WM_QUIT to the main
    thread."""
    s = services.start()
    s.page().send(13)
    s.request_stop()
    assert s.proc.wait(15) == 0


@pytest.mark.skipif(LINUX, reason="the subsystem of a Windows program")
def test_windows_program_is_a_gui_subsystem_program():
    data = (SERVICE_DIR / "quintar.exe").read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    # The optional header follows the 20-byte file header; its Subsystem field is at 68.
    assert struct.unpack_from("<H", data, pe + 24 + 68)[0] == 2  # IMAGE_SUBSYSTEM_WINDOWS_GUI


@pytest.mark.skipif(WINDOWS, reason="on Windows through the Start-menu entry of the install tests, on a Wine "
                    "machine whose browser key the test may set")
def test_the_console_option_opens_the_served_page_in_the_browser_and_starts_nothing(tmp_path):
    configured, pinned = quintar_fixture.free_port(), quintar_fixture.free_port()
    folder = quintar_fixture.make_service_folder(tmp_path, {
        "config.ini": f"[Quintar]\nPORT={configured}\n", "security.ini": f"[Quintar]\nPORT={pinned}\n"})
    tools, record = tmp_path / "bin", tmp_path / "opened.txt"
    tools.mkdir()
    (tools / "xdg-open").write_text(f'#!/bin/sh\necho "$@" >> "{record}"\n')
    (tools / "xdg-open").chmod(0o755)
    r = subprocess.run([str(folder / "quintar"), "--console"], env={"PATH": f"{tools}:/usr/bin:/bin"},
                       capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
    assert r.returncode == 0, r
    assert record.read_text() == f"http://127.0.0.1:{pinned}/\n"
    (tools / "xdg-open").unlink()  # no browser to ask: the exit status says so
    r = subprocess.run([str(folder / "quintar"), "--console"], env={"PATH": str(tools)},
                       capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
    assert r.returncode == 1, r
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", pinned), timeout=5).close()


def test_bad_frames_are_dropped(services):
    s = services.start()
    page = s.page()
    page.send_raw(b"\x0d\x00\x00")                       # shorter than a header
    page.send_raw(msg(13, b"", length=100))               # length beyond what arrived
    page.send_raw(msg(13, b"", flag=1, length=0x01000000))
    page.ws.send("text frames are ignored")
    page.send(0)                                          # unknown
    page.send(44)
    page.send(19)                                         # ignored
    page.send(23)
    page.expect_silence(0.5)
    page.send(13)
    assert page.recv()[0] == 24
    log = s.wait_log("unknown message: 44")
    assert "CLive::process_message, unknown message: 0\n" in log


def test_flag_two_reads_little_endian(services):
    s = services.start(config={"ConfigInfo": {"version": "3"}})
    page = s.page()
    page.send_raw(bytes([13, 0, 2, 0, 0, 0, 0, 0]))
    assert page.recv().hex(" ") == "18 00 00 00 04 00 00 00 03 00 00 00"


def test_byte_order_is_the_last_received_of_any_page(services):
    s = services.start(config={"ConfigInfo": {"version": "3"}})
    a, b = s.page(), s.page()
    a.send(13, flag=1)
    assert a.recv()[:3] == bytes([0, 24, 1])
    b.send(31)  # flag 0, no reply
    time.sleep(0.2)
    a.send_raw(bytes([0, 0, 0, 0, 0, 0, 0, 0]))  # code 0, flag 0: unknown, but sets the order
    b.send(52)
    assert a.recv()[:2] == bytes([105, 0])


@pytest.mark.parametrize("where", ["full path", "in the service folder"])
def test_secure_port(services, tmp_path, where):
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"], check=True, capture_output=True)
    if where == "full path":
        # As the system spells it: on Windows with its drive (Z:\...).
        names, files = [wine.dos_path(p) if WINDOWS else str(p) for p in (cert, key)], {}
    else:
        names = ["tls/cert.pem", "tls/key.pem"]
        files = {name: p.read_bytes() for name, p in zip(names, (cert, key))}
    s = services.start(files=files, security={"WebSocket": {"CERT_FILE": names[0], "KEY_FILE": names[1]}})
    ws = websocket.create_connection(f"wss://127.0.0.1:{s.wss_port}/", timeout=5,
                                     sslopt={"cert_reqs": ssl.CERT_NONE})
    ws.send_binary(msg(13))
    assert ws.recv()[0] == 24
    ws.close()


def test_host_header_guard(services):
    s = services.start()
    with pytest.raises(websocket.WebSocketBadStatusException) as e:
        websocket.create_connection(s.url, timeout=5, host="evil.example")
    assert e.value.status_code == 403
    ok = websocket.create_connection(s.url, timeout=5, host=f"localhost:{s.port}")
    ok.close()
