"""End-to-end fixture: the real quintar binary in a temporary service folder, real pages.

    svc = start_service(tmp_path, config={"ConfigInfo": {"version": "3"}})
    page = svc.page()
    page.send(13)
    assert page.recv() == bytes.fromhex("18 00 00 00 04 00 00 00 03 00 00 00")

Every service started here is stopped when the test ends (see conftest.py).

QUINTAR_PLATFORM=windows (set by the Windows build's test registration) runs the same tests
against quintar.exe under Wine (wine.py): the service folder is the Windows build's, each
service runs in a Wine prefix of the test run's own, and it is stopped by WM_QUIT posted to its
main thread (the windowless program has no console to send Ctrl+C to, and the named stop
event would stop every service of the prefix) where Linux sends SIGTERM. WINDOWS and LINUX
tell tests which one runs.
"""
from __future__ import annotations

import contextlib
import os
import random
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
from pathlib import Path

import websocket  # Debian python3-websocket (websocket-client)

SERVICE_DIR = Path(os.environ.get("QUINTAR_SERVICE_DIR", Path(__file__).resolve().parents[2] / "build" / "bin"))
TESTLIBS_DIR = Path(os.environ.get("QUINTAR_TESTLIBS_DIR", SERVICE_DIR.parent / "testlibs"))
TESTS_BIN_DIR = SERVICE_DIR.parent / "tests"

PLATFORM = os.environ.get("QUINTAR_PLATFORM", "linux")
assert PLATFORM in ("linux", "windows"), f"QUINTAR_PLATFORM={PLATFORM!r}"
WINDOWS = PLATFORM == "windows"
LINUX = not WINDOWS
EXE = ".exe" if WINDOWS else ""
# The stop tool beside the service.
STOP_TOOL = SERVICE_DIR / f"quintar-stop{EXE}"
# The system's own request to stop one process on Linux (Service.request_stop).
STOP_SIGNAL = signal.SIGTERM
# How long a page waits for an answer that must come: generous, since a loaded machine (and
# Wine, whose every socket call goes through its server) can stretch a reply to seconds.
REPLY_TIMEOUT = 20.0 if WINDOWS else 10.0
# Programs of the e2e suite itself (the Windows build's stand-ins), never in the service folder.
PROGRAMS_DIR = Path(os.environ.get("QUINTAR_E2E_PROGRAMS_DIR", SERVICE_DIR.parent / "tests" / "e2e" / "programs"))

if WINDOWS:
    import wine
    MACHINES = wine.Machines(Path(os.environ.get("QUINTAR_BUILD_DIR", SERVICE_DIR.parent)),
                             Path(os.environ.get("QUINTAR_WINE_ENV", Path(__file__).resolve().parents[2] / "scripts" / "wine-env")))

# A log line: time, level, thread id, text.
_LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(?P<level>\w+)\] \[(?P<thread>\d+)\] (?P<text>.*)$")

# Files of the service folder that are defaults, not the program: a test gets its own.
_DEFAULT_FILES = {"config.ini", "security.ini", "quintar.ini", "crossdomain.xml", "robotpen.scenario", "quintar.log"}


# Ports handed to services are taken below the system's range of ephemeral ports, so that no
# client socket of another test takes one during a service's start delay, and each is
# claimed by a file that other test processes see (the claims folder is outside /tmp, which
# some tests lay anew), so that two tests never configure two services on one port.
PORT_RANGE = (20000, 32000)
PORT_CLAIM_SECONDS = 1800
PORT_CLAIMS = Path("/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()) / "quintar-test-ports"


def _claim(port: int) -> bool:
    PORT_CLAIMS.mkdir(mode=0o1777, parents=True, exist_ok=True)
    claim = PORT_CLAIMS / str(port)
    try:
        os.close(os.open(claim, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o666))
        return True
    except FileExistsError:
        try:  # a claim left by a run long over is taken over
            if time.time() - claim.stat().st_mtime < PORT_CLAIM_SECONDS:
                return False
            os.utime(claim)
            return True
        except OSError:
            return False
    except OSError:
        return True  # no claims folder to be had: the bind check below still holds


def _bindable(port: int) -> bool:
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_port() -> int:
    for _ in range(1000):
        port = random.randrange(*PORT_RANGE)
        if _claim(port) and _bindable(port):
            return port
    raise RuntimeError(f"no free port in {PORT_RANGE}")


def msg(code: int, payload: bytes = b"", flag: int = 0, length: int | None = None) -> bytes:
    """A command as a page sends it: code and length in the order chosen by `flag`."""
    n = len(payload) if length is None else length
    order = ">" if flag == 1 else "<"
    return struct.pack(order + "HBBI", code, flag, 0, n) + payload


def text(s: str | bytes) -> bytes:
    return (s.encode() if isinstance(s, str) else s) + b"\0"


def pen_point(pressure: int, x: int, y: int, flag: int = 0) -> bytes:
    """Message 119 with a robot pen point (kind 2) as the service sends it: code and length
    little-endian and counting the header, the fields in the order of `flag`."""
    order = ">" if flag == 1 else "<"
    return bytes([0x77, 0, flag, 0, 17, 0, 0, 0, 2]) + struct.pack(order + "HHH", pressure, x, y) + b"\0\0"


def robot_scenario(settings: list[str], on_open: list[str], linked: list[str]) -> str:
    """A robotpen.scenario for the stand-in SDK (lib/robotpen/SCENARIO.md): dongle 10 with pen 1,
    "Pen One", which a scan finds and a connect links. `settings` follow the device line;
    `on_open` are the steps after the dongle opens, `linked` those after the pen has linked."""
    def steps(lines: list[str]) -> str:
        return "".join(f"  {line}\n" for line in lines)
    return ('device 10 "Robot Dongle" first="usb:1" numbers=1,2\n' + "".join(f"{line}\n" for line in settings)
            + "\non open\n" + steps(on_open)
            + '\non scan\n' + steps(["link scanning", 'found 1 "Pen One"'])
            + "\non connect 1\n" + steps(["link connecting", "link connected"] + linked))


def write_ini(path: Path, sections: dict[str, dict[str, str]]) -> None:
    lines = []
    for section, keys in sections.items():
        lines.append(f"[{section}]")
        lines += [f"{k}={v}" for k, v in keys.items()]
        lines.append("")
    path.write_text("\n".join(lines))


def read_ini(path: Path) -> dict[str, dict[str, str]]:
    """The sections and keys of an INI file written by us or by an installer (LF or CR LF; ";"
    lines are comments). A section or key that stands twice fails: it would hide the second."""
    sections: dict[str, dict[str, str]] = {}
    keys = None
    for line in path.read_bytes().decode().replace("\r\n", "\n").splitlines():
        line = line.strip()
        if not line or line.startswith(";"):
            continue
        if line.startswith("["):
            name = line[1:line.index("]")]
            assert name not in sections, f"[{name}] twice in {path}"
            keys = sections[name] = {}
        else:
            key, value = (part.strip() for part in line.split("=", 1))
            assert keys is not None and key not in keys, f"{key} outside a section or twice in {path}"
            keys[key] = value
    return sections


def listen_port_pins(folder: Path) -> dict[tuple[str, str], int]:
    """The listen ports pinned in the security.ini of `folder`: {(section, key): port}."""
    ini = read_ini(folder / "security.ini")
    return {(section, key): int(value) for section in ("Quintar", "Security")
            for key, value in ini.get(section, {}).items() if key in ("PORT", "WSS_PORT")}


def assert_installed_with_pins(output: str, folder: Path, port: int, policy: int | None = None) -> None:
    """What an installer given a port (install.sh --port, setup /PORT=) and maybe a policy port
    says and pins in the security.ini of `folder`, and where it says the service runs."""
    pins = {("Quintar", "PORT"): port, ("Quintar", "WSS_PORT"): port + 1}
    assert f"pinned the WebSocket ports in security.ini: PORT={port}, WSS_PORT={port + 1}" in output, output
    if policy is not None:
        pins["Security", "PORT"] = policy
        assert f"pinned the policy server's port in security.ini: PORT={policy}" in output, output
    assert f"is running: ws://127.0.0.1:{port}/" in output, output
    assert listen_port_pins(folder) == pins


def wss_certificate(folder: Path) -> dict[str, dict[str, str]]:
    """A self-signed certificate and key for wss in `folder`, as security.ini names them: the
    `security` sections of start_service."""
    folder.mkdir(parents=True, exist_ok=True)
    cert, key = folder / "cert.pem", folder / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"], check=True, capture_output=True)
    names = [wine.dos_path(p) if WINDOWS else str(p) for p in (cert, key)]
    return {"WebSocket": {"CERT_FILE": names[0], "KEY_FILE": names[1]}}


def policy_answers(port: int, timeout: float = REPLY_TIMEOUT) -> bool:
    """True when a policy server on `port` answers the request with a policy document."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(b"<policy-file-request/>")
        return s.recv(4096).startswith(b"<?xml")


class Page:
    """One browser page: a real WebSocket connection to the service."""

    def __init__(self, url: str, timeout: float = None, **options):
        timeout = timeout or REPLY_TIMEOUT
        self.ws = websocket.create_connection(url, timeout=timeout, **options)

    def send(self, code: int, payload: bytes = b"", flag: int = 0, length: int | None = None) -> None:
        self.ws.send_binary(msg(code, payload, flag, length))

    def send_raw(self, data: bytes) -> None:
        self.ws.send_binary(data)

    def recv(self, timeout: float = None) -> bytes:
        """The next binary message; raises TimeoutError when none arrives in time."""
        timeout = timeout or REPLY_TIMEOUT
        self.ws.settimeout(timeout)
        try:
            while True:
                opcode, data = self.ws.recv_data()
                if opcode == websocket.ABNF.OPCODE_BINARY:
                    return data
        except websocket.WebSocketTimeoutException as e:
            raise TimeoutError(f"no message within {timeout} s") from e

    def recv_code(self, code: int, timeout: float = None) -> bytes:
        """Skips messages until one with `code` (little- or big-endian) arrives."""
        timeout = timeout or REPLY_TIMEOUT
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no message {code} within {timeout} s")
            m = self.recv(left)
            if code in (struct.unpack("<H", m[:2])[0], struct.unpack(">H", m[:2])[0]):
                return m

    def expect_silence(self, seconds: float = 0.5) -> None:
        """Asserts that nothing arrives for `seconds`."""
        try:
            m = self.recv(seconds)
        except TimeoutError:
            return
        raise AssertionError(f"unexpected message {m.hex(' ')}")

    def close(self) -> None:
        try:
            self.ws.close()
        except Exception:
            pass


class Service:
    """The real quintar in its own service folder, with its own free ports."""

    def __init__(self, folder: Path, port: int, wss_port: int, env: dict[str, str],
                 limits: dict[int, tuple[int, int]] | None = None, group: str = "e2e"):
        self.folder = folder
        self.port = port
        self.wss_port = wss_port
        self.env = env
        self.limits = limits or {}
        self.group = group
        self.program = f"quintar{EXE}"  # the executable's name in the folder
        self.proc: subprocess.Popen | None = None
        self._stopped: subprocess.Popen | None = None  # the last run that stop() has ended
        self.pages: list[Page] = []

    @property
    def url(self) -> str:
        return f"ws://127.0.0.1:{self.port}/"

    @property
    def log_path(self) -> Path:
        return self.folder / "quintar.log"

    @property
    def folder_text(self) -> str:
        """The service folder as the service spells it in its log lines: the path of its
        executable's folder, ending in the separator (on Windows Z:\\...\\svc\\)."""
        if WINDOWS:
            return wine.dos_path(os.path.realpath(self.folder)) + "\\"
        return os.path.realpath(self.folder) + "/"

    @property
    def main_thread(self) -> int:
        """The id the log gives the main thread: on Linux the process id; on Windows the
        thread that logged the first line, the start-up's (Wine's process and thread ids are
        its own, not the Linux process's)."""
        if WINDOWS:
            return self.log_lines(self.log_start)[0][1]
        return self.proc.pid

    def machine_env(self) -> dict[str, str]:
        """The environment of a program run beside the service, on the same machine: on
        Windows in the service's Wine prefix (which holds its stop event and desktop)."""
        if not WINDOWS:
            return dict(self.env)
        return dict(MACHINES.prefix(self.group, self.env.get("DISPLAY")).env, **self.env)

    def command(self, program: Path | str, *args: str) -> list[str]:
        """The command line that runs `program` on the service's machine (Wine's loader
        first on Windows)."""
        return (["wine"] if WINDOWS else []) + [str(program), *args]

    def listening_ports(self) -> set[int]:
        """TCP ports on which the service holds a listening socket. On Windows: those of its
        Wine machine, whose server holds its programs' sockets; the service must be the only
        one started there (a group of its own)."""
        if WINDOWS:
            prefix = MACHINES.prefix(self.group, self.env.get("DISPLAY"))
            assert prefix.services == 1, f"group {self.group} runs {prefix.services} services"
            return _listening_ports(prefix.server_pid())
        return _listening_ports(self.proc.pid)

    def start(self, wait: bool = True, timeout: float = 20.0) -> "Service":
        self.stderr = open(self.folder / "stderr.txt", "wb")
        self.log_start = self.log_size()  # this run's lines start here
        if WINDOWS:
            MACHINES.prefix(self.group, self.env.get("DISPLAY")).services += 1
        limits = self.limits
        assert LINUX or not limits, "resource limits are Linux's"

        def set_limits():
            for which, values in limits.items():
                resource.setrlimit(which, values)

        self.proc = subprocess.Popen(self.command(self.folder / self.program), cwd="/", env=self.machine_env(),
                                     stdin=subprocess.DEVNULL, stdout=self.stderr, stderr=self.stderr,
                                     preexec_fn=set_limits if limits else None)
        if wait:
            self.wait_listening(timeout)
        return self

    def wait_listening(self, timeout: float = 20.0) -> None:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"quintar exited with {self.proc.returncode}:\n{self.log()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.05)
        raise TimeoutError(f"quintar did not listen on {self.port}:\n{self.log()}")

    def page(self, **options) -> Page:
        p = Page(self.url, **options)
        self.pages.append(p)
        return p

    def log(self) -> str:
        """The log as text."""
        try:
            text = self.log_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""
        return text

    def log_size(self) -> int:
        """Where the next line of the log will start, for log_lines(since=...)."""
        try:
            return self.log_path.stat().st_size
        except FileNotFoundError:
            return 0

    def log_lines(self, since: int = 0) -> list[tuple[str, int, str]]:
        """The log's lines from byte `since` on, as (level, thread id, text)."""
        try:
            data = self.log_path.read_bytes()[since:]
        except FileNotFoundError:
            return []
        lines = []
        for line in data.decode(errors="replace").splitlines():
            m = _LOG_LINE.match(line)
            assert m, f"not a log line: {line!r}"
            lines.append((m["level"], int(m["thread"]), m["text"]))
        return lines

    def wait_log(self, needle: str, timeout: float = None) -> str:
        """Waits until the log holds `needle`; returns the log."""
        timeout = timeout or REPLY_TIMEOUT
        deadline = time.monotonic() + timeout
        while True:
            text = self.log()
            if needle in text:
                return text
            if time.monotonic() > deadline:
                raise AssertionError(f"log lacks {needle!r}:\n{text[-4000:]}")
            time.sleep(0.05)

    def request_stop(self, timeout: float = 15.0) -> None:
        """Asks this one service to stop, as the system does: SIGTERM on Linux; on Windows
        WM_QUIT posted to its main thread, once that thread has a message queue (until then
        the post fails, and it is tried again)."""
        if LINUX:
            self.proc.send_signal(STOP_SIGNAL)
            return
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None:
            lines = self.log_lines(self.log_start)
            if lines:
                posted = subprocess.run(self.command(PROGRAMS_DIR / "post-quit.exe", str(lines[0][1])),
                                        env=self.machine_env(), stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=60)
                if posted.returncode == 0:
                    return
            if time.monotonic() > deadline:
                raise TimeoutError(f"could not ask quintar to stop:\n{self.log()}")
            time.sleep(0.1)

    def stop(self, timeout: float = 15.0) -> int | None:
        for p in self.pages:
            p.close()
        self.pages.clear()
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            try:
                self.request_stop(timeout)
                self.proc.wait(timeout)
            except (subprocess.TimeoutExpired, TimeoutError):
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()
        if WINDOWS and self.proc is not self._stopped:
            MACHINES.prefix(self.group, self.env.get("DISPLAY")).services -= 1
            self._stopped = self.proc  # a second stop of the same run counts nothing
        return self.proc.returncode


def _listening_ports(pid: int) -> set[int]:
    """TCP ports on which process `pid` holds a listening socket."""
    inodes = set()
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        try:
            m = re.fullmatch(r"socket:\[(\d+)\]", os.readlink(fd))
        except OSError:
            continue
        if m:
            inodes.add(m.group(1))
    ports = set()
    for table in ("tcp", "tcp6"):
        for line in Path(f"/proc/{pid}/net/{table}").read_text().splitlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def wait_for(get, done, timeout: float = 5.0):
    """Calls get() until done(value) holds or `timeout` seconds have passed; returns the last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = get()
        if done(value) or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


def preseed_ports(folder: Path) -> int:
    """Writes a config.ini into `folder` (made when missing) before an install, with free ports
    and no policy server, as an administrator may; the installers keep it. Returns the port."""
    port = free_port()
    folder.mkdir(parents=True, exist_ok=True)
    write_ini(folder / "config.ini", {"Quintar": {"PORT": str(port), "WSS_PORT": str(free_port())},
                                      "Security": {"PORT": "0"}})
    return port


def make_service_folder(root: Path, files: dict[str, bytes | str] | None = None) -> Path:
    """Copies the built service folder (program and libraries, not its defaults) into root."""
    folder = root / "svc"
    folder.mkdir(parents=True, exist_ok=True)
    for entry in SERVICE_DIR.iterdir():
        if entry.name in _DEFAULT_FILES or entry.is_dir():
            continue
        shutil.copy2(entry, folder / entry.name)
    # The given files may make quintar.ini a file of their own or a folder.
    if not any(name.split("/")[0] == "quintar.ini" for name in files or {}):
        shutil.copy2(SERVICE_DIR / "quintar.ini", folder / "quintar.ini")
    for name, data in (files or {}).items():
        target = folder / name
        target.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(data, str):
            data = data.encode()
        target.write_bytes(data)
    return folder


def start_service(root: Path, config: dict[str, dict[str, str]] | None = None,
                  files: dict[str, bytes | str] | None = None, env: dict[str, str] | None = None,
                  wait: bool = True, security: dict[str, dict[str, str]] | None = None,
                  limits: dict[int, tuple[int, int]] | None = None, group: str = "e2e",
                  program: str | None = None) -> Service:
    """Starts quintar in a fresh folder under root.

    `config` adds sections and keys to config.ini (the ports are free ones unless given;
    the policy server is off unless [Security] PORT is given). `security` gives the
    sections of security.ini, the settings pages cannot reach (none: no such file, the
    defaults); the service's port and wss_port are its [Quintar] pins when it has them. `files` are written into the folder as given (a "config.ini" or
    "security.ini" there replaces the generated one entirely). `limits` are resource limits
    of the service process (resource.RLIMIT_* to (soft, hard)). `program` renames the
    executable in the folder (its name decides the executable-named INI file). On Windows, services of one
    `group` and display run on one machine (a Wine prefix): they share the stop event, the
    clipboard and the desktop, as a user's programs do; Linux has one machine for all.
    """
    folder = make_service_folder(root, files)
    sections: dict[str, dict[str, str]] = {"Quintar": {"PORT": str(free_port()), "WSS_PORT": str(free_port())},
                                           "Security": {"PORT": "0"}}
    for section, keys in (config or {}).items():
        sections.setdefault(section, {}).update(keys)
    if not files or "config.ini" not in files:
        write_ini(folder / "config.ini", sections)
    if security and (not files or "security.ini" not in files):
        write_ini(folder / "security.ini", security)
    home = root / "home"
    (home / "run").mkdir(parents=True, exist_ok=True)
    os.chmod(home / "run", 0o700)
    full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
                "XDG_RUNTIME_DIR": str(home / "run"), "GSETTINGS_BACKEND": "memory",
                "LANG": "C.UTF-8"}
    full_env.update(env or {})
    # Ports pinned in security.ini win over config.ini's.
    ports = dict(sections["Quintar"], **(security or {}).get("Quintar", {}))
    port = int(ports["PORT"])
    wss = int(ports.get("WSS_PORT", "6081"))
    svc = Service(folder, port, wss, full_env, limits, group)
    if program:
        (folder / svc.program).rename(folder / program)
        svc.program = program
    return svc.start(wait=wait)


@contextlib.contextmanager
def started_together(root: Path, setups: dict[str, dict], clean_exit: bool = False):
    """Starts one service per setup (keyword arguments of start_service) in root/NAME, all at
    once so that they share the start-up delay, and yields them by name. All are stopped at the
    end; with `clean_exit` each must then exit with 0 (also: no sanitizer report)."""
    started: dict[str, Service] = {}
    try:
        for name, setup in setups.items():
            started[name] = start_service(root / name, wait=False, **setup)
        for svc in started.values():
            svc.wait_listening()
        yield started
        if clean_exit:
            for name, svc in started.items():
                code = svc.stop()
                assert code == 0, f"{name} exited with {code}:\n" + (svc.folder / "stderr.txt").read_text()[-4000:]
    finally:
        for svc in started.values():
            svc.stop()
