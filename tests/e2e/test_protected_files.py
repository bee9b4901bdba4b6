"""Files pages may not replace (command 39) or read (command 38): the program and what it
loads, what the system's loader and shell read or run, its log, the pages it serves, the
settings that guard it and its key. Data files stay readable and replaceable byte for byte."""
import os
import shutil
import socket
import subprocess
from pathlib import Path

import pytest
import websocket

import pe_resources
import quintar_fixture
from quintar_fixture import LINUX, PROGRAMS_DIR, SERVICE_DIR, WINDOWS, text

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
             "quintar.2.log": b"an older log", "robotpen.scenario": b'device 10 "Dongle"\n',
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
    # every extension of programs, libraries, scripts, installers and what the shell runs or
    # merges when opened, any case, also in a sub-folder
    "a.so", "a.SO", "a.dll", "a.exe", "a.drv", "a.ocx", "a.cpl", "a.sys", "a.scr", "a.com", "a.ax",
    "a.bat", "a.cmd", "a.ps1", "a.psm1", "a.lnk", "a.sh", "A.EXE", "sub/deeper/evil.Dll", "sub\\evil.sh",
    "a.vbs", "a.js", "a.JSE", "a.wsf", "a.wsh", "a.hta", "a.jar", "a.msi", "a.msp", "a.reg", "a.inf",
    "a.pif", "a.url", "a.scf", "a.library-ms", "sub/deeper/Evil.VBS",
    # what Windows' loader reads beside a program (its manifest and configuration, DotLocal
    # redirection by a file or any folder) and what Explorer reads in every folder
    "quintar.exe.manifest", "QUINTAR-STOP.EXE.Manifest", "vantor.dll.manifest", "sub/app.manifest",
    "quintar.exe.config", "quintar.exe.local", "quintar.exe.local/notes.txt", "Sub.LOCAL\\deeper\\a.txt",
    "desktop.ini", "sub/Desktop.INI",
    # the pen SDK's scenario, which names the file the SDK writes
    "robotpen.scenario", "ROBOTPEN.Scenario", "sub/robotpen.scenario", "robotpen.scenario. ",
    # the systemd user unit, which a session manager runs once linked
    "quintar.service", "Quintar.Service", "quintar.service.",
    # names Windows reads as the same program
    "evil.dll.", "evil.exe ", "evil.dll. .", "quintar.exe.manifest.", "a.js ", "x.local./a.txt",
    # the log and its rotated siblings
    "quintar.log", "quintar.1.log", "quintar.2.log", "quintar.3.log", "Quintar.LOG",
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
        if name.lower() == "quintar.log" and before[name] is not None:  # appended to since, never replaced
            assert now.startswith(before[name]) and NEW not in now
        else:
            assert now == before[name], name
        svc.wait_log(f"CLive::FileSetProc, refused:{name}, ")
        svc.wait_log(f"CLive::FileSetProc, update:{name} ,fail")
    # The log was not replaced: what the service writes next is still in it.
    page.send(38, text("no-such-file"))
    page.recv()
    svc.wait_log("CLive::FileGetProc, get:no-such-file fail")


ALLOWED_SETS = ["config.ini", "quintar.ini", "crossdomain.xml", "robotpen.scenario.txt", "notes.txt",
                "sub/x.json", "quintar.log.txt", "libso.txt", "www.txt", "so", "dll.txt", "quintar.ini.so.txt",
                # near the names above, but none of them
                "x.json", "x.mjs.txt", "js", "manifest.txt", "app.configure", "local.txt", "x.localized",
                "desktop.ini.txt", "mydesktop.ini", "notes.bin", "quintar.service.txt", "other.service"]


def test_data_files_are_replaced_byte_for_byte(svc, page):
    for i, name in enumerate(ALLOWED_SETS):
        data = bytes([i]) + b"\x00\r\n data \xff" * (i + 1)
        assert put(page, name, data)[:2] == bytes([79, 0]), name
        assert (svc.folder / name).read_bytes() == data, name


@pytest.mark.skipif(WINDOWS, reason="Windows has no run permission: files run by their extension")
def test_ini_files_with_a_run_permission_stay_data_files(svc, page):
    """A run permission refuses a file as a program ("tool" above), but not config.ini and
    quintar.ini: copied from a FAT or Windows drive, the service's own data files carry one."""
    for name in ("config.ini", "quintar.ini"):
        path = svc.folder / name
        mode = path.stat().st_mode
        os.chmod(path, 0o755)
        try:
            data = path.read_bytes() + b"; replaced with a run permission\r\n"
            assert put(page, name, data)[:2] == bytes([79, 0]), name
            assert path.read_bytes() == data, name
        finally:
            os.chmod(path, mode)


def test_a_service_folder_below_dot_local_keeps_its_data_files(tmp_path):
    """".local" refuses a name of the folder only below the service folder: the installed one
    is ~/.local/share/quintar, and its own path must not count."""
    s = quintar_fixture.start_service(tmp_path / "home" / ".local" / "share")
    try:
        page = s.page()
        assert put(page, "notes.txt", b"kept")[0] == 79
        assert put(page, "x.local/notes.txt", b"redirected")[0] == 80
        page.send(38, text("notes.txt"))
        assert page.recv()[264:] == b"kept"
    finally:
        assert s.stop() == 0


def embedded_manifest(program: Path) -> bytes | None:
    """Resource 1 of type 24 (RT_MANIFEST) of a PE file, as Windows' loader looks it up."""
    return pe_resources.resource(program.read_bytes(), pe_resources.RT_MANIFEST, 1)


# Every program we ship on Windows: the service folder's and the installer's helper.
BUILD_DIR = Path(os.environ.get("QUINTAR_BUILD_DIR", SERVICE_DIR.parent))
SHIPPED_PROGRAMS = ([SERVICE_DIR / "quintar.exe", SERVICE_DIR / "quintar-stop.exe",
                     BUILD_DIR / "packaging" / "windows" / "setup-helper.exe",
                     BUILD_DIR / "packaging" / "windows" / "uninstall.exe"] if WINDOWS else [])


@pytest.mark.skipif(LINUX, reason="Windows programs carry manifests")
@pytest.mark.parametrize("program", SHIPPED_PROGRAMS, ids=lambda p: p.name)
def test_every_program_we_ship_embeds_its_manifest(program):
    manifest = embedded_manifest(program)
    assert manifest, f"{program} has no resource 1 of type RT_MANIFEST"
    text = manifest.decode()
    for needed in ['level="asInvoker"', 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
                   ">PerMonitorV2, PerMonitor<", ">true/pm<",
                   "{e2011457-1546-43c5-a5fe-008deee3d3f0}",   # Vista
                   "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   # 7
                   "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   # 8
                   "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   # 8.1
                   "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]:  # 10 and 11
        assert needed in text, (program.name, needed)


# quillet.dll, which quintar.exe imports, loaded from a file a page stored.
HOSTILE_MANIFEST = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
                    b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">\r\n'
                    b'  <file name="quillet.dll" loadFrom="notes.bin"/>\r\n</assembly>\r\n')
PAGE_CODE_RAN = "page-code-ran.txt"  # left by programs/PageLibrary.cpp when it is loaded


@pytest.mark.skipif(LINUX, reason="Windows' loader reads a NAME.exe.manifest beside a program")
def test_a_manifest_beside_the_program_runs_no_page_code(services):
    """A page stores a DLL as data and then asks for quintar.exe.manifest, which would load
    that DLL as quillet.dll at the next start: 39 refuses the manifest. The same file put
    there another way (a local program, an old copy) is ignored, since quintar.exe embeds a
    manifest of its own. Wine has no DotLocal redirection (a quintar.exe.local folder changes
    nothing there, with or without a manifest), so that road is refused by 39 only."""
    s = services.start()
    page = s.page()
    assert put(page, "notes.bin", (PROGRAMS_DIR / "page-library.dll").read_bytes())[0] == 79
    assert put(page, "quintar.exe.manifest", HOSTILE_MANIFEST)[0] == 80
    assert not (s.folder / "quintar.exe.manifest").exists()

    (s.folder / "quintar.exe.manifest").write_bytes(HOSTILE_MANIFEST)
    # The control: a program without a manifest of its own, beside the same files, runs the
    # page's code in this Wine.
    shutil.copy2(PROGRAMS_DIR / "log-once.exe", s.folder / "log-once.exe")
    (s.folder / "log-once.exe.manifest").write_bytes(HOSTILE_MANIFEST)
    subprocess.run(s.command(s.folder / "log-once.exe"), env=s.machine_env(), stdin=subprocess.DEVNULL,
                   capture_output=True, timeout=120)
    assert (s.folder / PAGE_CODE_RAN).exists(), "the control program did not load the page's DLL"
    (s.folder / PAGE_CODE_RAN).unlink()

    assert s.stop() == 0
    s.start()
    page = s.page()
    page.send(13)
    assert page.recv()[0] == 24
    # The real quillet.dll writes this start's lines; the page's DLL would have written none.
    assert s.log_lines(s.log_start)
    assert not (s.folder / PAGE_CODE_RAN).exists()


@pytest.mark.parametrize("name,readable", [
    ("security.ini", False),
    ("Security.ini", False),
    ("tls/key.pem", False),
    ("key-alias.txt", False),
    # the log names the user's folder, other pages' files and their stream keys
    ("quintar.log", False),
    ("QUINTAR.log", False),
    ("quintar.2.log", False),
    ("./quintar.log", False),
    ("tls/cert.pem", True),
    (PROGRAM, True),
    (VANTOR, True),
    ("quintar.ini", True),
    ("www/index.html", True),
])
def test_reading_is_refused_only_for_the_settings_the_key_and_the_log(svc, page, name, readable):
    page.send(38, text(name))
    reply = page.recv()
    if readable:
        assert reply[0] == 77, name
        assert reply[264:] == (svc.folder / name).read_bytes()
    else:
        assert reply == bytes([78, 0, 0, 0, 0, 1, 0, 0]) + name.encode().ljust(256, b"\0")
        svc.wait_log(f"CLive::FileGetProc, refused:{name}, ")


def test_config_ini_cannot_open_the_service(services):
    """What a page writes into config.ini does not decide where the service listens or who
    may connect: those settings are in security.ini only."""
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
