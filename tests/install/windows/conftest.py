"""The Windows install tests: the real installer, built by make-windows-packages (the fixture
test install.package), run with /S under Wine on a machine of the test's own.

    def test_x(packages, machine):
        port = machine.preseed_ports()            # the config.ini an administrator put there first
        assert machine.run(packages.installer, "/S").returncode == 0
        assert machine.health(port)["service"] == "quintar"

A machine is a Wine prefix of its own (a copy of the build folder's template, scripts/wine-env)
with its own wineserver: its registry, its %LOCALAPPDATA%, its stop event and its processes
are the test's alone. It is ended, with every program running in it, when the test ends.
"""
from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zipfile
from pathlib import Path

import pytest
import websocket

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "e2e"))
import quintar_fixture  # noqa: E402
import wine  # noqa: E402
import xvfb  # noqa: E402

ROOT = Path(__file__).resolve().parents[3]
BUILD_DIR = Path(os.environ.get("QUINTAR_BUILD_DIR", ROOT / "build-windows-x86"))
PACKAGE_DIR = Path(os.environ.get("QUINTAR_PACKAGE_DIR", BUILD_DIR / "package-test"))
WINE_ENV = Path(os.environ.get("QUINTAR_WINE_ENV", ROOT / "scripts" / "wine-env"))
MAKE_PACKAGES = BUILD_DIR / "make-windows-packages"
VERSION = os.environ.get("QUINTAR_VERSION", "")
ARCH = os.environ.get("QUINTAR_PACKAGE_ARCH", "x86")  # the build's: x86 or x64

DEFAULT_FILES = ["config.ini", "security.ini", "quintar.ini", "crossdomain.xml", "robotpen.scenario"]
PEN_SDK = "RobotUsbWrapper.dll"
PROGRAM_FILES = ["quintar.exe", "quintar-stop.exe", "vantor.dll", "quillet.dll", PEN_SDK, "www"]
# uninstall.exe, which Apps & features runs, and the NSIS uninstaller it runs and waits for.
UNINSTALLER_FILES = ["uninstall.exe", "uninstall-steps.exe"]
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quintar"

# Long enough for a fully loaded machine; every wait ends as soon as its condition holds.
DEADLINE = 120


def wait_for(condition, what: str, timeout: float = DEADLINE):
    """Polls condition() until it returns something true; fails naming `what` after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {timeout} s")
        time.sleep(0.1)


def one(pattern: str) -> Path:
    found = sorted(PACKAGE_DIR.glob(pattern))
    assert len(found) == 1, f"one {pattern} expected in {PACKAGE_DIR}, found {found}"
    return found[0]


class Packages:
    """What make-windows-packages made: the installer and the portable zip."""

    @property
    def installer(self) -> Path:
        return one(f"quintar-*-setup-{ARCH}.exe")

    @property
    def zip(self) -> Path:
        return one(f"quintar-*-windows-{ARCH}.zip")

    @property
    def msi(self) -> Path:
        return one(f"quintar-*-windows-{ARCH}.msi")

    @staticmethod
    def msi_beside(installer: Path) -> Path:
        """The MSI that make-windows-packages made with `installer`."""
        version = installer.name[len("quintar-"):-len(f"-setup-{ARCH}.exe")]
        return installer.parent / f"quintar-{version}-windows-{ARCH}.msi"

    def unzip(self, where: Path) -> Path:
        """The portable zip unpacked into `where`; returns its service folder quintar/."""
        where.mkdir(parents=True, exist_ok=True)
        with zipfile.ZipFile(self.zip) as z:
            z.extractall(where)
        return where / "quintar"

    def build(self, folder: Path, out: Path, version: str) -> Path:
        """The real installer of another service folder, as the build makes it (and its MSI
        beside it, msi_beside)."""
        r = subprocess.run([str(MAKE_PACKAGES), str(out), "--folder", str(folder), "--version", version],
                           capture_output=True, text=True, timeout=600, stdin=subprocess.DEVNULL)
        assert r.returncode == 0, r.stdout + r.stderr
        return out / f"quintar-{version}-setup-{ARCH}.exe"

    def build_marked(self, where: Path, version: str, mark: bytes) -> tuple[Path, Path]:
        """A newer build: this one's service folder with quintar.exe ending in `mark` and a page
        of its own in www/ (new-only.txt), and its installer; (folder, installer)."""
        folder = self.unzip(where / "new")
        with open(folder / "quintar.exe", "ab") as f:
            f.write(mark)
        (folder / "www" / "new-only.txt").write_text("new")
        return folder, self.build(folder, where / "new-packages", version)


class Result:
    """A program's exit status and what it and the programs it started wrote."""

    def __init__(self, returncode: int, log: Path):
        self.returncode, self.log = returncode, log

    @property
    def stdout(self) -> str:
        return self.log.read_text(errors="replace").replace("\r\n", "\n")

    @property
    def output(self) -> str:
        return f"exit {self.returncode}\n{self.stdout}"


def cmdline(pid: int) -> list[str]:
    try:
        raw = Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return []
    return [a.decode(errors="replace") for a in raw.split(b"\0") if a.strip()]


def prefix_of(pid: int) -> str | None:
    try:
        for item in Path(f"/proc/{pid}/environ").read_bytes().split(b"\0"):
            if item.startswith(b"WINEPREFIX="):
                return item[len("WINEPREFIX="):].decode(errors="replace")
    except OSError:
        pass
    return None


class Machine:
    """One Windows user's computer: a Wine prefix of the test's own with its server."""

    def __init__(self, work: Path, display: str | None = None):
        """`display`: the X display of the machine's desktop, None for none (silent runs)."""
        self.work = work
        template = wine.Machines(BUILD_DIR, WINE_ENV).template()
        # Beside the template, whose modules its copy shares as hard links (one file system);
        # the harness's --stop also ends a server left behind there.
        self.prefix = wine.Prefix(template, Path(tempfile.mkdtemp(prefix="install.", dir=template.parent)), display)
        users = [p for p in (self.prefix.path / "drive_c" / "users").iterdir()
                 if p.is_dir() and not p.is_symlink() and p.name.lower() != "public"]
        assert len(users) == 1, users
        self.user = users[0].name
        self.runs = 0

    @property
    def dest(self) -> Path:
        """%LOCALAPPDATA%\\Quintar on the Linux side."""
        return self.prefix.path / "drive_c" / "users" / self.user / "AppData" / "Local" / "Quintar"

    @property
    def start_menu(self) -> Path:
        """The user's Start-menu folder of Quintar on the Linux side."""
        return (self.prefix.path / "drive_c" / "users" / self.user / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                "Start Menu" / "Programs" / "Quintar")

    @property
    def dest_text(self) -> str:
        """The same folder as Windows programs spell it."""
        return rf"C:\users\{self.user}\AppData\Local\Quintar"

    def run(self, program: Path | str, *args: str, timeout: float = 600) -> Result:
        """Runs a Windows program here. Its output goes to a file, not a pipe: a service it
        starts must not hold the test's pipes open."""
        self.runs += 1
        log = self.work / f"run{self.runs}.txt"
        with open(log, "wb") as out:
            r = subprocess.run(["wine", str(program), *args], env=self.prefix.full_env(), stdin=subprocess.DEVNULL,
                               stdout=out, stderr=subprocess.STDOUT, timeout=timeout)
        return Result(r.returncode, log)

    def install(self, installer: Path, *args: str) -> Result:
        return self.run(installer, "/S", *args)

    def msiexec(self, action: str, package: Path, *properties: str) -> Result:
        """msiexec ACTION (/i, /x) of a package, without a window (/qn)."""
        return self.run("msiexec", action, wine.dos_path(package), "/qn", *properties)

    def uninstall(self, program: str, *args: str) -> Result:
        """Runs the uninstaller. It returns when its work is done: no part of it runs on."""
        r = self.run(program, *args)
        assert not self.uninstaller_processes(), (self.uninstaller_processes(), r.output)
        return r

    def uninstaller_processes(self) -> list[list[str]]:
        """The uninstaller's programs still running: uninstall.exe, wherever it moved itself
        to, and NSIS's uninstaller (uninstall-steps.exe, or a copy NSIS made itself)."""
        return [args for _, args in self.programs()
                if args[0].lower().rsplit("\\", 1)[-1] in ("uninstall.exe", "uninstall-steps.exe")
                or "\\~nsu" in args[0].lower()]

    def programs(self) -> list[tuple[int, list[str]]]:
        """(Linux pid, command line) of the Windows programs running here; Wine's own left out."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or prefix_of(int(entry)) != str(self.prefix.path):
                continue
            args = cmdline(int(entry))
            if args and "\\" in args[0] and "\\windows\\system32\\" not in args[0].lower():
                found.append((int(entry), args))
        return found

    def pids(self) -> list[int]:
        """Linux pids of the processes running the installed quintar.exe."""
        exe = (self.dest_text + r"\quintar.exe").lower()
        return sorted(pid for pid, args in self.programs() if args[0].lower() == exe)

    def the_pid(self) -> int:
        pids = wait_for(self.pids, "quintar.exe running")
        assert len(pids) == 1, f"one service expected: {pids}"
        return pids[0]

    def reg_query(self, key: str) -> dict[str, tuple[str, str]] | None:
        """The values of a registry key (name: (type, data)), None when the key is missing."""
        r = subprocess.run(["wine", "reg", "query", key], env=self.prefix.full_env(), stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=DEADLINE)
        if r.returncode != 0:
            return None
        values = {}
        for line in r.stdout.splitlines():
            if line.startswith("    "):
                parts = line.strip().split("    ")
                name, kind, data = parts[0], parts[1], "    ".join(parts[2:]) if len(parts) > 2 else ""
                values[name] = (kind, data.strip())
        return values

    def preseed_ports(self) -> int:
        """The service folder's config.ini before the install (quintar_fixture.preseed_ports)."""
        return quintar_fixture.preseed_ports(self.dest)

    def health(self, port: int) -> dict:
        """GET /health, waited for: the service opens its port a few seconds after it starts."""
        def ask():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=10) as r:
                    return json.loads(r.read())
            except OSError:
                return None
        return wait_for(ask, f"GET /health on port {port}")

    def get(self, port: int, path: str) -> tuple[int, bytes]:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=30) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def page(self, port: int, **options) -> quintar_fixture.Page:
        self.health(port)
        return quintar_fixture.Page(f"ws://127.0.0.1:{port}/", timeout=30, **options)

    def only_origin_connects(self, port: int, allowed: str, refused: str) -> None:
        """A page of `refused` is turned away with 403; one of `allowed` is answered."""
        with pytest.raises(websocket.WebSocketBadStatusException) as turned_away:
            self.page(port, origin=refused)
        assert turned_away.value.status_code == 403
        page = self.page(port, origin=allowed)
        page.send(13)
        assert reply_code(page.recv(timeout=30)) == 24
        page.close()

    def close(self) -> None:
        self.prefix.close()


def xdotool(display, *args: str, check: bool = True) -> str:
    """xdotool on `display` (an xvfb.Display); its output. `check`: it must succeed."""
    done = subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display.name), capture_output=True,
                          text=True, timeout=DEADLINE, stdin=subprocess.DEVNULL)
    assert done.returncode == 0 or not check, f"xdotool {args}: {done.stderr}"
    return done.stdout


def press(display, window: str, key: str) -> bool:
    """Presses `key` in `window` (true), which may have closed already. Wine's windows take a
    key only a moment after they show: callers press again until what they wait for holds."""
    xdotool(display, "windowfocus", "--sync", window, "key", key, check=False)
    time.sleep(0.5)
    return True


def gone(pid: int) -> bool:
    """True once the process has ended (a zombie has no command line any more)."""
    return not cmdline(pid)


@pytest.fixture
def packages() -> Packages:
    return Packages()


def close(m: Machine) -> None:
    for pid, _ in m.programs():
        try:
            os.kill(pid, signal.SIGCONT)  # a test may have stopped one
        except ProcessLookupError:
            pass
    m.close()


@pytest.fixture
def machine(tmp_path):
    m = Machine(tmp_path)
    yield m
    close(m)


@pytest.fixture
def desktop(tmp_path):
    """A machine with a desktop (Xvfb), for the installers' windows: its `display`, an
    xvfb.Display, is what xdotool() and press() take."""
    display = xvfb.Display()
    m = Machine(tmp_path, display.name)
    m.display = display
    yield m
    close(m)
    display.stop()


def stored(name: str, data: bytes) -> bytes:
    """Command 39's payload: the 256-byte name field, then the contents."""
    return name.encode().ljust(256, b"\0") + data


def reply_code(message: bytes) -> int:
    return int.from_bytes(message[:2], "little")


def copy_folder(source: Path, target: Path) -> Path:
    shutil.copytree(source, target)
    return target
