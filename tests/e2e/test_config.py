"""The configuration commands, byte for byte, through the real service."""
import contextlib
import shutil
import subprocess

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
