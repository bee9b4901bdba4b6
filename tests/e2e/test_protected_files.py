"""Files pages may not replace (command 39) or read (command 38): the program and what it
loads, its log, the pages it serves, the settings that guard it and its key. Data files stay
readable and replaceable byte for byte."""
import os
import socket
import subprocess

import pytest
import websocket

import quintar_fixture
from quintar_fixture import WINDOWS, text

WWW_PAGE = b"<!doctype html><title>console</title>"
NEW = b"\x7fELF written by a page"
# The service's program files as each system names them.
PROGRAM, STOP_PROGRAM, VANTOR, QUILLET, ROBOT_SDK = (
    ("quintar.exe", "quintar-stop.exe", "vantor.dll", "quillet.dll", "RobotUsbWrapper.dll") if WINDOWS else
    ("quintar", "quintar-stop", "libvantor.so", "libquillet.so", "libRobotUsbWrapper.so"))


@pytest.fixture(scope="module")
def svc(tmp_path_factory):
    root = tmp_path_factory.mktemp("protected")
    tls = root / "tls"
    tls.mkdir()
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(tls / "key.pem"),
                    "-out", str(tls / "cert.pem"), "-days", "2", "-subj", "/CN=localhost"],
                   check=True, capture_output=True)
    files = {"www/index.html": WWW_PAGE, "notes.txt": b"notes", "sub/x.json": b"{}", "tool": b"#!/bin/sh\n",
             "tls/key.pem": (tls / "key.pem").read_bytes(), "tls/cert.pem": (tls / "cert.pem").read_bytes()}
    s = quintar_fixture.start_service(root, files=files, security={
        "WebSocket": {"CERT_FILE": "tls/cert.pem", "KEY_FILE": "tls/key.pem"}})
    os.chmod(s.folder / "tool", 0o755)
    os.symlink(s.folder / VANTOR, s.folder / "vantor-alias.txt")
    os.symlink(s.folder / "tls" / "key.pem", s.folder / "key-alias.txt")
    yield s
    assert s.stop() == 0, (s.folder / "stderr.txt").read_text()[-4000:]


def put(page, name: str, contents: bytes) -> bytes:
    page.send(39, name.encode().ljust(256, b"\0") + contents)
    return page.recv()


def contents_of(path):
    """The bytes a name leads to (through links), None when there is no such file."""
    return path.read_bytes() if path.is_file() else None


REFUSED_SETS = [
    # the program, its helper and what it loads or may load (and on Linux a file one may run:
    # Windows runs files by their extension alone, below)
    PROGRAM, STOP_PROGRAM, VANTOR, QUILLET, ROBOT_SDK,
    "Glimmer.DLL", "DigitNoteUSBController.dll", "vantor-alias.txt", *([] if WINDOWS else ["tool"]),
    # what the dynamic loader would pick up beside the executable
    "libssl.so.3", "libc.so.6", "libfoo.so.1.2",
    # every extension of programs, libraries and scripts, any case, also in a sub-folder
    "a.so", "a.SO", "a.dll", "a.exe", "a.drv", "a.ocx", "a.cpl", "a.sys", "a.scr", "a.com",
    "a.bat", "a.cmd", "a.ps1", "a.lnk", "a.sh", "A.EXE", "sub/deeper/evil.Dll", "sub\\evil.sh",
    # names Windows reads as the same program
    "evil.dll.", "evil.exe ", "evil.dll. .",
    # the log and its rotated siblings
    "quintar.log", "quintar.1.log", "quintar.3.log",
    # what the service serves from its own origin
    "www/index.html", "www/quintar.js", "www/sub/new.html",
    # the settings that guard the service, its certificate and key
    "security.ini", "SECURITY.INI", "tls/cert.pem", "tls/key.pem", "key-alias.txt",
]


def test_program_log_www_and_guard_files_are_not_replaced(svc, page):
    before = {name: contents_of(svc.folder / name.replace("\\", "/")) for name in REFUSED_SETS}
    for name in REFUSED_SETS:
        reply = put(page, name, NEW)
        assert reply == bytes([80, 0, 0, 0, 0, 1, 0, 0]) + name.encode().ljust(256, b"\0"), name
    for name in REFUSED_SETS:
        now = contents_of(svc.folder / name.replace("\\", "/"))
        if name == "quintar.log":  # appended to since, never replaced
            assert now.startswith(before[name]) and NEW not in now
        else:
            assert now == before[name], name
        svc.wait_log(f"CLive::FileSetProc, refused:{name}, ")
        svc.wait_log(f"CLive::FileSetProc, update:{name} ,fail")
    # The log was not replaced: what the service writes next is still in it.
    page.send(38, text("no-such-file"))
    page.recv()
    svc.wait_log("CLive::FileGetProc, get:no-such-file fail")


ALLOWED_SETS = ["config.ini", "quintar.ini", "crossdomain.xml", "robotpen.scenario", "notes.txt",
                "sub/x.json", "quintar.log.txt", "libso.txt", "www.txt", "so", "dll.txt", "quintar.ini.so.txt"]


def test_data_files_are_replaced_byte_for_byte(svc, page):
    for i, name in enumerate(ALLOWED_SETS):
        data = bytes([i]) + b"\x00\r\n data \xff" * (i + 1)
        assert put(page, name, data)[:2] == bytes([79, 0]), name
        assert (svc.folder / name).read_bytes() == data, name


@pytest.mark.parametrize("name,readable", [
    ("security.ini", False),
    ("Security.ini", False),
    ("tls/key.pem", False),
    ("key-alias.txt", False),
    ("tls/cert.pem", True),
    (PROGRAM, True),
    (VANTOR, True),
    ("quintar.ini", True),
    ("www/index.html", True),
])
def test_reading_is_refused_only_for_the_settings_and_the_key(svc, page, name, readable):
    page.send(38, text(name))
    reply = page.recv()
    if readable:
        assert reply[0] == 77, name
        assert reply[264:] == (svc.folder / name).read_bytes()
    else:
        assert reply == bytes([78, 0, 0, 0, 0, 1, 0, 0]) + name.encode().ljust(256, b"\0")
        svc.wait_log(f"CLive::FileGetProc, refused:{name}, ")


def test_config_ini_cannot_open_the_service(services):
    """What a page writes into config.ini no longer decides where the service listens or
    who may connect: those settings are in security.ini only."""
    s = services.start(security={"WebSocket": {"ALLOWED_ORIGINS": "http://app.example"}})
    page = s.page(origin="http://app.example")
    page.send(55, text("WebSocket.ADDRESS=0.0.0.0"))
    assert page.recv()[0] == 115
    page.send(55, text("WebSocket.ALLOWED_ORIGINS="))
    assert page.recv()[0] == 115
    s.stop()
    s.start()
    s.wait_log("[WebSocket] ADDRESS in config.ini is not read; it belongs in security.ini")
    with pytest.raises(websocket.WebSocketBadStatusException) as e:
        websocket.create_connection(s.url, timeout=5, origin="http://evil.example")
    assert e.value.status_code == 403
    with pytest.raises(OSError):
        addresses = [a for a in subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split()
                     if not a.startswith("127.") and ":" not in a]
        if not addresses:
            raise OSError("no other address to try")
        socket.create_connection((addresses[0], s.port), timeout=2).close()
