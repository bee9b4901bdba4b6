"""The configuration commands, byte for byte, through the real service."""
import contextlib
import resource
import shutil
import subprocess
from pathlib import Path

import pytest

import quintar_fixture
from quintar_fixture import WINDOWS, text


@pytest.fixture(scope="module")
def svc(tmp_path_factory):
    s = quintar_fixture.start_service(tmp_path_factory.mktemp("config"),
                                      config={"ConfigInfo": {"version": "3"}, "Extra": {"Name": "kept"}})
    yield s
    s.stop()


@pytest.mark.parametrize("code,flag,expected", [
    (13, 0, "18 00 00 00 04 00 00 00 03 00 00 00"),
    (14, 1, "00 19 01 00 00 00 00 04 00 00 00 03"),
    (15, 0, "1a 00 00 00 04 00 00 00 03 00 00 00"),
])
def test_version_queries(svc, code, flag, expected):
    page = svc.page()
    page.send(code, flag=flag)
    assert page.recv().hex(" ") == expected


def test_version_without_key_is_zero(services):
    s = services.start()
    page = s.page()
    for code, reply in ((13, 24), (14, 25), (15, 26)):
        page.send(code)
        assert page.recv() == bytes([reply, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0])


def test_get_and_set(svc):
    page = svc.page()
    page.send(56, text("ConfigInfo.version"))
    assert page.recv() == bytes.fromhex("75 00 00 00 15 00 00 00") + text("ConfigInfo.version=3")

    page.send(56, text("ConfigInfo.missing"))
    assert page.recv() == bytes([117, 0, 0, 0, 20, 0, 0, 0]) + text("ConfigInfo.missing=")

    # A blank after the key ends it; the reply repeats the whole request.
    page.send(56, text("ConfigInfo.version and more"))
    assert page.recv()[8:] == text("ConfigInfo.version and more=3")

    page.send(55, text("extra.NAME = new value"))
    first, second = page.recv(), page.recv()
    assert first == second == bytes([115, 0, 0, 0, 23, 0, 0, 0]) + text("extra.NAME = new value")
    page.expect_silence(0.3)
    ini = (svc.folder / "config.ini").read_text()
    assert "Name= new value" in ini or "Name = new value" in ini or "Name=new value" in ini
    assert ini.count("[Extra]") == 1

    page.send(56, text("Extra.Name"), flag=1)
    reply = page.recv()
    assert reply[:8] == bytes([0, 117, 0, 0, 0, 0, 0, 21])
    assert reply[8:] == text("Extra.Name=new value")


@pytest.mark.parametrize("request_text,code", [
    ("Extra.Name", 116), ("Extra.=x", 116), ("Extra.Name=", 116), ("nodot", 116),
])
def test_failed_parse_answered_once(svc, request_text, code):
    page = svc.page()
    page.send(55, text(request_text))
    assert page.recv() == bytes([code, 0, 0, 0, len(request_text) + 1, 0, 0, 0]) + text(request_text)
    page.expect_silence(0.3)


def test_refused_name_is_logged_as_refused(svc):
    page = svc.page()
    before = (svc.folder / "config.ini").read_bytes()
    page.send(55, text("a]b.k=1"))
    assert page.recv() == bytes([116, 0, 0, 0, 8, 0, 0, 0]) + text("a]b.k=1")
    page.expect_silence(0.3)
    log = svc.wait_log("CLive::SetConfigValue, refused key: a]b.k")
    assert "cannot write" not in log
    assert (svc.folder / "config.ini").read_bytes() == before


def test_key_beginning_with_a_hash_is_stored_and_read(svc):
    page = svc.page()
    page.send(55, text("Extra.#tag=1"))
    assert page.recv() == page.recv() == bytes([115, 0, 0, 0, 13, 0, 0, 0]) + text("Extra.#tag=1")
    page.send(56, text("extra.#TAG"))
    assert page.recv()[8:] == text("extra.#TAG=1")
    assert "#tag=1" in (svc.folder / "config.ini").read_text()


@contextlib.contextmanager
def taking_no_new_file(folder):
    """The folder's immutable flag for the block: no file can be made in it, by root either
    (nor by Wine's server, which makes the files of the Windows service), while its files can
    still be written. The service then finds it as a folder it may not write in."""
    if subprocess.run(["chattr", "+i", str(folder)], capture_output=True).returncode != 0:
        pytest.skip("no immutable flag can be set here")
    try:
        yield
    finally:
        subprocess.run(["chattr", "-i", str(folder)], check=True)


@pytest.mark.skipif(not shutil.which("chattr"), reason="needs chattr")
def test_set_in_a_folder_that_takes_no_new_file_writes_config_in_place(services):
    s = services.start(config={"Extra": {"Name": "old"}})
    ini = s.folder / "config.ini"
    before = ini.read_text()
    inode = ini.stat().st_ino
    names = sorted(p.name for p in s.folder.iterdir())
    page = s.page()
    request = "extra.NAME=a longer value"
    with taking_no_new_file(s.folder):
        page.send(55, text(request))
        first, second = page.recv(), page.recv()
        assert first == second == bytes([115, 0, 0, 0, len(request) + 1, 0, 0, 0]) + text(request)
        page.expect_silence(0.3)
        # The same file, written in its place, every other line as it was.
        assert ini.stat().st_ino == inode
        assert ini.read_text() == before.replace("Name=old", "Name=a longer value")
        page.send(56, text("Extra.Name"))
        assert page.recv()[8:] == text("Extra.Name=a longer value")
        # A read-only config.ini stays as it is: one 116.
        ini.chmod(0o444)
        try:
            page.send(55, text("Extra.Name=refused"))
            assert page.recv() == bytes([116, 0, 0, 0, 19, 0, 0, 0]) + text("Extra.Name=refused")
            page.expect_silence(0.3)
            s.wait_log("CLive::SetConfigValue, cannot write")
        finally:
            ini.chmod(0o644)
        assert "Name=a longer value" in ini.read_text()
    assert sorted(p.name for p in s.folder.iterdir()) == names


def test_get_without_dot_and_empty_payloads(svc):
    page = svc.page()
    page.send(56, text("nodot"))
    assert page.recv() == bytes([118, 0, 0, 0, 6, 0, 0, 0]) + text("nodot")
    page.send(55)
    page.send(56)
    page.expect_silence(0.5)


def test_rtmp_port_goes_to_every_page(svc):
    a, b = svc.page(), svc.page()
    a.send(52)
    expected = bytes([105, 0, 0, 0, 5, 0, 0, 0]) + b"1935\0"
    assert a.recv() == expected
    assert b.recv() == expected


def test_rtmp_port_zero(services):
    s = services.start(files={"quintar.ini": "[RTMP]\nport=0\n"})
    a, b = s.page(), s.page()
    a.send(52, flag=1)
    assert a.recv() == bytes([0, 106, 0, 0, 0, 0, 0, 0])
    assert b.recv() == bytes([0, 106, 0, 0, 0, 0, 0, 0])


@pytest.mark.parametrize("program", ["quintar", "quintar.v2"])
def test_executable_named_ini_in_a_folder_with_a_dot(tmp_path, program):
    """The executable's name without its extension, and never a folder's: quintar.ini for an
    executable without one (on Windows too), quintar.v2 reads quintar.ini as well."""
    root = tmp_path / "service.d"
    # Where a dot in a folder's name, taken for the extension, would lead.
    (tmp_path / "service.ini").write_text("[RTMP]\nport=1936\n")
    s = quintar_fixture.start_service(root, program=program, files={"quintar.ini": "[RTMP]\nport=1937\n"})
    try:
        page = s.page()
        page.send(52)
        assert page.recv() == bytes([105, 0, 0, 0, 5, 0, 0, 0]) + b"1937\0"
    finally:
        s.stop()


def test_video_param_echo(svc):
    page = svc.page()
    page.send(47, text("fps"))
    assert page.recv() == bytes([96, 0, 0, 0, 4, 0, 0, 0]) + text("fps")
    page.send(47)
    assert page.recv() == bytes([96, 0, 0, 0, 0, 0, 0, 0])


def other_program(seconds: int):
    """A process of another program than the service, running for `seconds`, and its id as the
    service sees it: on Windows the Wine process's own, on the services' Wine machine."""
    import subprocess
    if WINDOWS:
        p = subprocess.Popen(["wine", str(quintar_fixture.PROGRAMS_DIR / "sibling.exe"), str(seconds)],
                             env=quintar_fixture.MACHINES.prefix("e2e", None).full_env(),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        pid = int(p.stdout.readline())
        p.stdout.close()
        return p, pid
    p = subprocess.Popen(["sleep", str(seconds)] if seconds else ["true"])
    return p, p.pid


def test_start_removes_temporaries_left_by_killed_writers(services, tmp_path):
    # A PID that was a process's and is no longer any process's.
    ended, ended_pid = other_program(0)
    ended.wait()
    # A live process that runs another program than the service.
    other, other_pid = other_program(600)
    try:
        stale = [f".config.ini.tmp.{ended_pid}.1", f".config.ini.tmp.{ended_pid}.17",
                 f".crossdomain.xml.tmp.{ended_pid}.2", f".config.ini.tmp.{other_pid}.3"]
        unrelated = ["config.ini.tmp.1.2",              # no leading dot
                     f".config.ini.tmp.{ended_pid}",     # no count
                     f".config.ini.tmp.{ended_pid}.x",
                     f".config.ini.tmp.0{ended_pid}.1",  # not a number the writers make
                     f".config.ini.tmp.{ended_pid}.1.bak",
                     f"..tmp.{ended_pid}.1",             # no file name before the mark
                     f".config.ini.new{ended_pid}",
                     "notes.txt"]
        files = {name: "left over" for name in stale + unrelated}
        # A folder of that name is no temporary file.
        files[f".keep.tmp.{ended_pid}.4/inside"] = "left over"
        unrelated.append(f".keep.tmp.{ended_pid}.4/inside")
        s = services.start(files=files)
        # The folder is cleaned before the service listens.
        present = {p.name for p in s.folder.iterdir()}
        assert not present & set(stale)
        for name in unrelated:
            assert (s.folder / name).read_text() == "left over"
        for name in stale:
            s.wait_log(f"quintar, removed the leftover temporary file {name}\n")
    finally:
        other.kill()
        other.wait()


def vm_peak(pid: int) -> int:
    """The most address space process `pid` has held, in bytes."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmPeak:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmPeak")


def line_feeds_config(mib: int, port: int, wss_port: int) -> bytes:
    """A config.ini of `mib` MiB of line feeds, and the service's keys after them."""
    return b"\n" * (mib << 20) + (f"[Quintar]\nPORT={port}\nWSS_PORT={wss_port}\n[Security]\nPORT=0\n"
                                   "[ConfigInfo]\nversion=7\n").encode()


def test_a_config_of_line_feeds_takes_memory_of_its_size(services):
    """Every read of config.ini walks the whole file: its memory is the file's, however many
    lines it holds. Linux: a few MiB under an address-space limit a little above what the
    service takes with a small file. Windows: 32 MiB, past what a 32-bit process could hold
    for a structure per line."""
    env = {"MALLOC_ARENA_MAX": "1"}  # one heap for every thread: the same address space each start
    limits, mib = {}, 32
    if not WINDOWS:
        small = services.start(env=env)
        page = small.page()
        page.send(13)
        page.recv()
        allowed = vm_peak(small.proc.pid) + (512 << 20)
        small.stop()
        limits, mib = {resource.RLIMIT_AS: (allowed, allowed)}, 8
    port, wss_port = quintar_fixture.free_port(), quintar_fixture.free_port()
    s = services.start(env=env, limits=limits, config={"Quintar": {"PORT": str(port), "WSS_PORT": str(wss_port)}},
                       files={"config.ini": line_feeds_config(mib, port, wss_port)}, wait=False)
    # Start-up reads the whole file several times: under Wine on a busy machine that takes a while.
    s.wait_listening(180)
    page = s.page(timeout=120)
    for _ in range(3):
        page.send(13)
        assert page.recv() == bytes.fromhex("18 00 00 00 04 00 00 00 07 00 00 00")
    page.send(56, text("ConfigInfo.version"))
    assert page.recv()[8:] == text("ConfigInfo.version=7")
    # A file over the bound of what pages may make grows no further, but keeps its values.
    page.send(55, text("ConfigInfo.added=1"))
    assert page.recv()[:2] == bytes([116, 0])
    page.send(55, text("ConfigInfo.version=8"))
    assert page.recv()[:2] == page.recv()[:2] == bytes([115, 0])
    page.send(13)
    assert page.recv()[8:] == bytes([8, 0, 0, 0])
    assert "bad_alloc" not in s.log() + (s.folder / "stderr.txt").read_text()


def test_config_commands_keep_config_ini_within_its_bound(services):
    s = services.start(config={"Filler": {"text": "x" * 1000}})
    page = s.page()
    path = s.folder / "config.ini"
    added = 0
    while path.stat().st_size + 1100 <= 1 << 20:
        page.send(55, text(f"Filler.k{added}=" + "v" * 1000))
        assert page.recv()[:2] == page.recv()[:2] == bytes([115, 0])
        added += 1
    before = path.read_bytes()
    for request in ("Filler.more=" + "v" * 1000, "Other.k=" + "v" * 1000):
        page.send(55, text(request))
        assert page.recv() == bytes([116, 0, 0, 0]) + (len(request) + 1).to_bytes(4, "little") + text(request)
        page.expect_silence(0.3)
    assert path.read_bytes() == before
    s.wait_log(f"CLive::SetConfigValue, cannot write {s.folder_text}config.ini\n")
    # A value replaced by one as long still goes in.
    page.send(55, text("Filler.k0=" + "w" * 1000))
    assert page.recv()[:2] == page.recv()[:2] == bytes([115, 0])
    page.send(56, text("Filler.k0"))
    assert page.recv()[8:] == text("Filler.k0=" + "w" * 1000)


def test_config_files_that_cannot_be_read_start_as_empty_and_are_logged_once(services):
    """quintar.ini and security.ini are folders here: files that exist and cannot be read."""
    s = services.start(files={"quintar.ini/inside": "x", "security.ini/inside": "x"})
    page = s.page()
    page.send(52)
    assert page.recv() == bytes([105, 0, 0, 0, 5, 0, 0, 0]) + b"1935\0"  # the default port
    for _ in range(3):  # each file command reads security.ini again
        page.send(38, text("config.ini"))
        assert page.recv()[:2] == bytes([77, 0])
    page.send(13)
    assert page.recv()[:2] == bytes([24, 0])
    log = s.log()
    quintar_ini = f"platform::IniRead, cannot read {s.folder_text}quintar.ini (not readable); read as empty"
    security_ini = f"platform::IniRead, cannot read {s.folder_text}security.ini (not readable); read as empty"
    assert log.count(quintar_ini) == 1, log[-3000:]
    # Read by the service and by its WebSocket library, each of which says so once.
    assert 1 <= log.count(security_ini) <= 2, log[-3000:]
    assert [level for level, _, text in s.log_lines() if "platform::IniRead" in text] == \
        ["error"] * (1 + log.count(security_ini))
