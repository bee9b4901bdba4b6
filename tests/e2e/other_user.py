"""Programs of another user of the machine: a child Python that drops to that user (root
only) before it opens its socket, so that the socket is that user's, and the service itself
as nobody.

    page = OtherUserPage(NOBODY, svc.url)     # a page whose connection belongs to nobody
    run_as(NOBODY, "print(1)")                # any short Python as nobody
    start_unprivileged_service(root, files)   # the service as nobody when the test runs as root
"""
from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

import quintar_fixture

NOBODY = 65534
# websocket-client is Debian's, for /usr/bin/python3 alone.
PYTHON = "/usr/bin/python3"


def can_switch_users() -> bool:
    """Whether this test run may start programs as another user (it runs as root)."""
    return os.geteuid() == 0


def _drop_to(uid: int):
    def drop():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
    return drop


def run_as(uid: int, code: str, timeout: float = 60) -> subprocess.CompletedProcess:
    """Runs Python `code` as user `uid`; its output as text."""
    return subprocess.run([PYTHON, "-c", code], preexec_fn=_drop_to(uid), capture_output=True, text=True,
                          timeout=timeout, cwd="/", env={"PATH": "/usr/bin:/bin"})


# The relay of OtherUserPage: one JSON request a line on stdin, one JSON answer a line on stdout.
_RELAY = r"""
import json, sys, websocket
url, timeout = sys.argv[1], float(sys.argv[2])
def say(**answer):
    sys.stdout.write(json.dumps(answer) + "\n")
    sys.stdout.flush()
try:
    ws = websocket.create_connection(url, timeout=timeout)
except websocket.WebSocketBadStatusException as e:
    say(status=e.status_code)
    sys.exit(0)
except Exception as e:
    say(error=repr(e))
    sys.exit(0)
say(status=101)
for line in sys.stdin:
    request = json.loads(line)
    if "send" in request:
        ws.send_binary(bytes.fromhex(request["send"]))
        say(sent=True)
    elif "recv" in request:
        ws.settimeout(request["recv"])
        try:
            while True:
                opcode, data = ws.recv_data()
                if opcode == websocket.ABNF.OPCODE_BINARY:
                    say(data=data.hex())
                    break
        except websocket.WebSocketTimeoutException:
            say(timeout=True)
ws.close()
"""


class OtherUserPage:
    """A page as quintar_fixture.Page has it (send, send_raw, recv, close), whose connection is
    made by user `uid`. `status` is the handshake's HTTP status (101 when it opened)."""

    def __init__(self, uid: int, url: str, timeout: float | None = None):
        timeout = timeout or quintar_fixture.REPLY_TIMEOUT
        self.proc = subprocess.Popen([PYTHON, "-c", _RELAY, url, str(timeout)], preexec_fn=_drop_to(uid),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd="/",
                                     env={"PATH": "/usr/bin:/bin"})
        answer = self._answer()
        self.status = answer.get("status", 0)
        self.error = answer.get("error")

    def _answer(self) -> dict:
        line = self.proc.stdout.readline()
        if not line:
            raise ConnectionError(f"the page of another user ended (exit {self.proc.wait()})")
        return json.loads(line)

    def _ask(self, **request) -> dict:
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        return self._answer()

    def send(self, code: int, payload: bytes = b"", flag: int = 0, length: int | None = None) -> None:
        self.send_raw(quintar_fixture.msg(code, payload, flag, length))

    def send_raw(self, data: bytes) -> None:
        self._ask(send=data.hex())

    def recv(self, timeout: float = None) -> bytes:
        answer = self._ask(recv=timeout or quintar_fixture.REPLY_TIMEOUT)
        if "data" not in answer:
            raise TimeoutError(f"no message within {timeout} s")
        return bytes.fromhex(answer["data"])

    def close(self) -> None:
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()



def start_unprivileged_service(root: Path, files: dict[str, bytes] | None = None,
                               port: int | None = None) -> quintar_fixture.Service:
    """The service as a user that folder permissions bind. Root passes every permission
    check, so a test run as root starts it as nobody, in a folder nobody owns (outside
    pytest's folders, which only root may enter). `port` is its WebSocket port (a free one by
    default). Its pages must then be nobody's too (OtherUserPage)."""
    folder = quintar_fixture.make_service_folder(root, files)
    port, wss = port or quintar_fixture.free_port(), quintar_fixture.free_port()
    quintar_fixture.write_ini(folder / "config.ini", {"Quintar": {"PORT": str(port), "WSS_PORT": str(wss)},
                                                      "Security": {"PORT": "0"}})
    home = root / "home"
    (home / "run").mkdir(parents=True)
    os.chmod(home / "run", 0o700)
    command = [str(folder / "quintar")]
    if os.geteuid() == 0:
        for dirpath, dirnames, filenames in os.walk(root):
            for name in [dirpath, *(os.path.join(dirpath, n) for n in dirnames + filenames)]:
                os.lchown(name, NOBODY, NOBODY)
        command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *command]
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
           "XDG_RUNTIME_DIR": str(home / "run"), "LANG": "C.UTF-8"}
    svc = quintar_fixture.Service(folder, port, wss, env)
    svc.stderr = open(root / "stderr.txt", "wb")
    svc.proc = subprocess.Popen(command, cwd="/", env=env, stdin=subprocess.DEVNULL,
                                stdout=svc.stderr, stderr=svc.stderr)
    svc.wait_listening()
    return svc
