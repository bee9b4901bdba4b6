"""The install tests: the real package, unpacked, installed for a user of a temporary HOME.

    def test_x(package, user):
        port = user.preseed_ports()          # the config.ini an administrator put there first
        assert user.run(package.install).returncode == 0
        assert user.health(port)["service"] == "quintar"

Every service started under the test's folder is stopped when the test ends, pass or fail.
The tests run with private /tmp and /run/user (private_tmp.py), so quintar-stop reaches
their own services only.
"""
from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import time
import urllib.error
import urllib.request
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import quintar_fixture  # noqa: E402

ARCHIVE_DIR = Path(os.environ.get("QUINTAR_PACKAGE_DIR", Path(__file__).resolve().parents[2] / "build" / "package-test"))
DEFAULT_FILES = ["config.ini", "security.ini", "quintar.ini", "crossdomain.xml", "robotpen.scenario"]
PROGRAM_FILES = ["quintar", "quintar-stop", "libvantor.so", "libquillet.so", "libRobotUsbWrapper.so", "www",
                 "uninstall.sh"]


def archive() -> Path:
    found = sorted(ARCHIVE_DIR.glob("quintar-*.tar.gz"))
    assert len(found) == 1, f"one package expected in {ARCHIVE_DIR}, found {found}"
    return found[0]


class Package:
    """The archive unpacked: its top folder with install.sh, uninstall.sh, quintar.service and
    quintar/."""

    def __init__(self, top: Path):
        self.top = top
        self.folder = top / "quintar"
        self.install = top / "install.sh"
        self.uninstall = top / "uninstall.sh"

    def copy(self, where: Path) -> "Package":
        shutil.copytree(self.top, where / self.top.name, symlinks=True)
        return Package(where / self.top.name)


def unpack(where: Path) -> Package:
    where.mkdir(parents=True, exist_ok=True)
    with tarfile.open(archive()) as tar:
        tar.extractall(where)
    tops = [p for p in where.iterdir() if p.is_dir()]
    assert len(tops) == 1, tops
    return Package(tops[0])


class Result:
    def __init__(self, r: subprocess.CompletedProcess):
        self.returncode, self.stdout, self.stderr = r.returncode, r.stdout, r.stderr

    @property
    def output(self) -> str:
        return f"exit {self.returncode}\nstdout:\n{self.stdout}\nstderr:\n{self.stderr}"


class User:
    """A user with a HOME and XDG folders of its own."""

    def __init__(self, root: Path):
        self.root = root
        self.home = root / "home"
        self.data = root / "data"
        self.config = root / "config"
        self.runtime = root / "run"
        for d in (self.home, self.data, self.config, self.runtime):
            d.mkdir(parents=True)
        os.chmod(self.runtime, 0o700)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.home),
                    "XDG_DATA_HOME": str(self.data), "XDG_CONFIG_HOME": str(self.config),
                    "XDG_RUNTIME_DIR": str(self.runtime), "GSETTINGS_BACKEND": "memory", "LANG": "C.UTF-8"}

    @property
    def dest(self) -> Path:
        return self.data / "quintar"

    @property
    def autostart(self) -> Path:
        return self.config / "autostart" / "quintar.desktop"

    @property
    def units(self) -> Path:
        """The user's systemd unit folder."""
        return self.config / "systemd" / "user"

    @property
    def unit(self) -> Path:
        return self.units / "quintar.service"

    def preseed_ports(self) -> int:
        """The service folder's config.ini before the install (quintar_fixture.preseed_ports)."""
        return quintar_fixture.preseed_ports(self.dest)

    def run(self, script: Path, *args: str) -> Result:
        # The scripts bound their own waits; this only keeps a broken one from hanging the run.
        return Result(subprocess.run([str(script), *args], env=self.env, capture_output=True, text=True,
                                     timeout=300, stdin=subprocess.DEVNULL))

    def pids(self) -> list[int]:
        """Processes running the installed service. A child the service has forked and not
        yet turned into another program (GLib starting a helper) shows the same executable
        for a moment; it is not a second service."""
        pids = {pid for pid, exe in running_programs() if exe == str(self.dest / "quintar")}
        return sorted(pid for pid in pids if parent_of(pid) not in pids)

    def the_pid(self) -> int:
        """The one process running the installed service."""
        pids = self.pids()
        assert len(pids) == 1, "one service expected:\n" + "\n".join(describe(p) for p in pids)
        return pids[0]

    def health(self, port: int) -> dict:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=10) as r:
            return json.loads(r.read())

    def get(self, port: int, path: str) -> tuple[int, bytes]:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def page(self, port: int, **options) -> quintar_fixture.Page:
        return quintar_fixture.Page(f"ws://127.0.0.1:{port}/", **options)


def running_programs() -> list[tuple[int, str]]:
    """(pid, executable path) of every process of this mount namespace whose executable can be
    read. A path names a file only within its namespace: another test run's private /tmp
    holds the same paths for other files, and its services are not ours to count or end."""
    found = []
    ours = os.readlink("/proc/self/ns/mnt")
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/ns/mnt") != ours:
                    continue
                found.append((int(entry), os.readlink(f"/proc/{entry}/exe").removesuffix(" (deleted)")))
            except OSError:
                pass
    return found


def parent_of(pid: int) -> int | None:
    try:
        return int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def describe(pid: int) -> str:
    """A process as ps would show it, with its mount namespace."""
    try:
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        command = open(f"/proc/{pid}/cmdline", "rb").read().replace(b"\0", b" ").decode(errors="replace")
        return f"pid {pid} state {fields[0]} ppid {fields[1]} {os.readlink(f'/proc/{pid}/ns/mnt')}: {command}"
    except OSError as e:
        return f"pid {pid}: {e}"


def gone(pid: int) -> bool:
    """True once the process has ended (a zombie has no executable to read any more)."""
    try:
        os.readlink(f"/proc/{pid}/exe")
        return False
    except OSError:
        return True


def wait_gone(pids: list[int], timeout: float) -> bool:
    deadline = time.monotonic() + timeout
    while not all(gone(p) for p in pids):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def stop_services_under(root: Path) -> None:
    """Ends every process running a program from below root: SIGTERM, then SIGKILL."""
    pids = [pid for pid, exe in running_programs() if exe.startswith(str(root) + "/")]
    for sig in (signal.SIGCONT, signal.SIGTERM):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
    if not wait_gone(pids, 20):
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_gone(pids, 20)


@pytest.fixture
def package(tmp_path) -> Package:
    return unpack(tmp_path / "package")


@pytest.fixture
def user(tmp_path):
    u = User(tmp_path / "user")
    yield u
    stop_services_under(tmp_path)


def unit_of_an_older_install(user) -> Path:
    """What an older version left: its unit in the service folder (this one's, moved there),
    enabled as its README said, `systemctl --user enable FOLDER/quintar.service`, which links
    the unit folder's quintar.service and the .wants entry to that file. Returns the .wants link."""
    old = user.dest / "quintar.service"
    user.unit.replace(old)
    user.unit.symlink_to(old)
    wants = user.units / "graphical-session.target.wants" / "quintar.service"
    wants.parent.mkdir(parents=True, exist_ok=True)
    wants.symlink_to(old)
    return wants


def desktop_entry(path: Path) -> dict[str, str]:
    """The keys of the [Desktop Entry] group."""
    keys, group = {}, None
    for line in path.read_text().splitlines():
        if line.startswith("["):
            group = line.strip()
        elif "=" in line and group == "[Desktop Entry]":
            k, v = line.split("=", 1)
            keys[k.strip()] = v.strip()
    return keys
