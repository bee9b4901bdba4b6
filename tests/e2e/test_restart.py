"""Command 40 against real sibling processes: copies of /bin/sleep and /bin/sh named pelmar,
drosk.exe and fenwil, started by the test. No other process on the machine has these names.

On Windows the service runs "taskkill /IM NAME.exe /F /T" and waits for nothing; the tests
there put a recording taskkill.exe in the service folder (programs/RecordingTaskkill.cpp),
which the command line finds first, and check each command line exactly; it hands the request
on to Wine's own taskkill, so that Wine processes of that image name (copies of
programs/Sibling.cpp) really end."""
import ctypes
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import quintar_fixture
from quintar_fixture import LINUX, WINDOWS, text, write_ini

OK = bytes.fromhex("51 00 00 00 00 00 00 00")
FAIL = bytes.fromhex("52 00 00 00 00 00 00 00")
OK_BE = bytes.fromhex("00 51 01 00 00 00 00 00")
FAIL_BE = bytes.fromhex("00 52 01 00 00 00 00 00")
NO_PARAM = "received WS_CMD_RESTART without param"

linux_processes = pytest.mark.skipif(WINDOWS, reason="Linux processes: copies of /bin/sleep and /bin/sh, "
                                     "children found in /proc, SIGKILL seen through a subreaper (the "
                                     "test_windows_* tests check the command lines instead)")
windows_only = pytest.mark.skipif(LINUX, reason="the recording taskkill.exe and the siblings are Windows programs")


@pytest.fixture(scope="module")
def svc(tmp_path_factory):
    files = {"taskkill.exe": (quintar_fixture.PROGRAMS_DIR / "taskkill.exe").read_bytes()} if WINDOWS else None
    s = quintar_fixture.start_service(tmp_path_factory.mktemp("restart"), files=files)
    yield s
    s.stop()


def configure(svc, **siblings):
    """Rewrites config.ini with the service's own ports and the given sibling ports."""
    sections = {"Quintar": {"PORT": str(svc.port), "WSS_PORT": str(svc.wss_port)}, "Security": {"PORT": "0"}}
    for name, port in siblings.items():
        sections[name] = {"PORT": str(port)}
    write_ini(svc.folder / "config.ini", sections)


class Siblings:
    """Sibling programs in a folder every user can run from; all are ended at the end."""

    def __init__(self):
        # Orphaned grandchildren come back to this process, so their end can be seen.
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
        self.dir = Path(tempfile.mkdtemp(prefix="siblings"))
        os.chmod(self.dir, 0o755)
        self.procs = []

    def start(self, name, program="/bin/sleep", args=("300",), user=None):
        path = self.dir / name
        if not path.exists():
            shutil.copy2(program, path)
            os.chmod(path, 0o755)
        pre = (lambda: (os.setgid(user), os.setuid(user))) if user is not None else None
        p = subprocess.Popen([str(path), *args], preexec_fn=pre)
        self.procs.append(p)
        return p

    def start_with_child(self, name):
        """A copy of sh that keeps a plain sleep as its child; returns (parent, child pid)."""
        p = self.start(name, "/bin/sh", ("-c", "sleep 300 & wait"))
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            kids = children_of(p.pid)
            if kids:
                return p, kids[0]
            time.sleep(0.02)
        raise AssertionError("the sibling started no child")

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def children_of(pid):
    kids = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            status = (entry / "status").read_text()
        except OSError:
            continue
        if re.search(rf"^PPid:\s+{pid}$", status, re.M):
            kids.append(int(entry.name))
    return kids


def killed(p):
    return p.wait(5) == -signal.SIGKILL


def child_killed(pid):
    _, status = os.waitpid(pid, 0)  # ours again through the subreaper
    return os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGKILL


def running(p):
    time.sleep(0.2)  # a kill sent before the reply has landed by now
    return p.poll() is None


def kill_results(svc, name):
    return [int(n) for n in re.findall(rf"kill {name} (-?\d+)", svc.log())]


@pytest.fixture
def siblings():
    s = Siblings()
    yield s
    s.close()


@linux_processes
def test_pelmar_port_ends_pelmar_and_its_child_only(svc, page, siblings):
    configure(svc)
    pelmar, child = siblings.start_with_child("pelmar")
    bystander = siblings.start("sleep")
    page.send(40, text("6077"))
    assert page.recv() == OK
    assert killed(pelmar)
    assert child_killed(child)
    assert running(bystander)
    svc.wait_log("kill pelmar ")
    assert all(r > 31 for r in kill_results(svc, "pelmar"))


@linux_processes
@pytest.mark.parametrize("request_text", ["71613", " 6077 and more", "-59459"])
def test_low_16_bits_of_the_text_name_the_port(svc, page, siblings, request_text):
    configure(svc)
    pelmar = siblings.start("pelmar")
    page.send(40, text(request_text), flag=1)
    assert page.recv() == OK_BE
    assert killed(pelmar)


@linux_processes
def test_drosk_port_ends_drosk_named_with_exe(svc, page, siblings):
    configure(svc)
    drosk = siblings.start("drosk.exe")
    pelmar = siblings.start("pelmar")
    page.send(40, text("6078"))
    assert page.recv() == OK
    assert killed(drosk)
    assert running(pelmar)
    svc.wait_log("kill drosk ")


@linux_processes
def test_fenwil_ends_only_on_every_21st_request(svc, page, siblings):
    configure(svc)
    for round_ in range(2):
        fenwil = siblings.start("fenwil")
        for _ in range(20):
            page.send(40, text("6079"))
            assert page.recv() == OK
        assert running(fenwil)
        page.send(40, text("6079"))
        assert page.recv() == OK
        assert killed(fenwil)
        svc.wait_log("kill fenwil ")
        assert len(kill_results(svc, "fenwil")) == round_ + 1


@linux_processes
def test_configured_ports_are_read_at_every_request(svc, page, siblings):
    """A port above 32767 can never equal a signed 16-bit number; 6077 is nobody's now."""
    configure(svc, Pelmar=40000, Drosk=7000)
    pelmar = siblings.start("pelmar")
    drosk = siblings.start("drosk")
    for request_text in ("40000", "6077", "-25536"):
        page.send(40, text(request_text))
        assert page.recv() == FAIL, request_text
    assert running(pelmar)
    page.send(40, text("7000"))
    assert page.recv() == OK
    assert killed(drosk)
    configure(svc)


@pytest.mark.parametrize("flag, fail", [(0, FAIL), (1, FAIL_BE)])
def test_no_port_gives_82(svc, page, flag, fail):
    configure(svc)
    before = svc.log().count(NO_PARAM)
    page.send(40, b"", flag=flag)
    assert page.recv() == fail
    page.send(40, b"\0", flag=flag)  # an empty text
    assert page.recv() == fail
    assert svc.wait_log(NO_PARAM).count(NO_PARAM) >= before + 2
    page.send(40, text("abc"), flag=flag)
    assert page.recv() == fail
    time.sleep(0.2)
    assert svc.log().count(NO_PARAM) == before + 2


@linux_processes
def test_other_users_processes_are_spared(svc, page, siblings):
    if os.geteuid() != 0:
        pytest.skip("needs root to start a process of another user")
    configure(svc)
    foreign = siblings.start("pelmar", user=65534)
    own = siblings.start("pelmar")
    page.send(40, text("6077"))
    assert page.recv() == OK
    assert killed(own)
    assert running(foreign)


class WineSiblings:
    """Sibling programs under Wine, on the service's machine (its Wine prefix): copies of
    programs/sibling.exe under the names given, in a folder of their own; all ended at the end."""

    def __init__(self, svc):
        self.svc = svc
        self.dir = Path(tempfile.mkdtemp(prefix="siblings"))
        self.procs = []

    def start(self, name):
        path = self.dir / name
        if not path.exists():
            shutil.copy2(quintar_fixture.PROGRAMS_DIR / "sibling.exe", path)
        p = subprocess.Popen(self.svc.command(path, "300"), env=self.svc.machine_env(), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        assert int(p.stdout.readline()) > 0  # running: it wrote its process id
        return p

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
            p.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def wine_siblings(svc):
    s = WineSiblings(svc)
    yield s
    s.close()


def recorded(svc):
    """The command lines the recording taskkill.exe has received so far, in order."""
    try:
        return (svc.folder / "taskkill.txt").read_text().splitlines()
    except FileNotFoundError:
        return []


def taskkill_ran(svc, before, name):
    """Waits until one more command line has arrived; true when it is exactly the one for `name`."""
    lines = quintar_fixture.wait_for(lambda: recorded(svc), lambda lines: len(lines) > len(before))
    return lines == before + [f"taskkill /IM {name}.exe /F /T"]


def ended(p):
    return p.wait(10) is not None


# request text and flag -> the sibling whose command line runs
WINDOWS_PORTS = [
    ("6077", 0, "pelmar"),
    ("71613", 1, "pelmar"),  # the low 16 bits of the text name the port
    (" 6077 and more", 1, "pelmar"),
    ("-59459", 1, "pelmar"),
    ("6078", 0, "drosk"),
]


@windows_only
@pytest.mark.parametrize("request_text,flag,name", WINDOWS_PORTS)
def test_windows_port_runs_the_exact_taskkill_command_line(svc, page, wine_siblings, request_text, flag, name):
    configure(svc)
    before = recorded(svc)
    target = wine_siblings.start(f"{name}.exe")
    other = wine_siblings.start("drosk.exe" if name == "pelmar" else "pelmar.exe")
    bystander = wine_siblings.start("sleep.exe")
    page.send(40, text(request_text), flag=flag)
    assert page.recv() == (OK_BE if flag == 1 else OK)
    assert taskkill_ran(svc, before, name)
    assert ended(target)
    assert running(other) and running(bystander)
    svc.wait_log(f"kill {name} ")
    assert all(r > 31 for r in kill_results(svc, name))


@windows_only
def test_windows_fenwil_command_line_only_on_every_21st_request(svc, page, wine_siblings):
    configure(svc)
    for round_ in range(2):
        fenwil = wine_siblings.start("fenwil.exe")
        before = recorded(svc)
        for _ in range(20):
            page.send(40, text("6079"))
            assert page.recv() == OK
        assert running(fenwil)
        assert recorded(svc) == before
        page.send(40, text("6079"))
        assert page.recv() == OK
        assert taskkill_ran(svc, before, "fenwil")
        assert ended(fenwil)
        svc.wait_log("kill fenwil ")
        assert len(kill_results(svc, "fenwil")) == round_ + 1
        assert all(r > 31 for r in kill_results(svc, "fenwil"))


@windows_only
def test_windows_configured_ports_are_read_at_every_request(svc, page, wine_siblings):
    """A port above 32767 can never equal a signed 16-bit number; 6077 is nobody's now."""
    configure(svc, Pelmar=40000, Drosk=7000)
    before = recorded(svc)
    pelmar = wine_siblings.start("pelmar.exe")
    drosk = wine_siblings.start("drosk.exe")
    for request_text in ("40000", "6077", "-25536"):
        page.send(40, text(request_text))
        assert page.recv() == FAIL, request_text
    assert running(pelmar)
    assert recorded(svc) == before
    page.send(40, text("7000"))
    assert page.recv() == OK
    assert taskkill_ran(svc, before, "drosk")
    assert ended(drosk)
    configure(svc)
