"""A second service started on a port another service holds: it keeps running without its
WebSocket server, and when its standard error is a terminal (run by hand) it says there, in
plain words, that the port is taken and by whom. With standard error in a file it only logs."""
import http.client
import json
import os
import pty
import re
import shutil
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

import quintar_fixture
from other_user import NOBODY, can_switch_users, start_unprivileged_service
from quintar_fixture import EXE, WINDOWS, free_port, write_ini

class Terminal:
    """A pty whose other end is a program's stdin, stdout and stderr; everything the program
    writes is read at once (so that it never blocks on a full terminal) and kept."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        self.output = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:  # the program and the test have closed their ends
                return
            if not data:
                return
            with self.lock:
                self.output += data

    def text(self) -> str:
        """What the program wrote, without line ends and a console's control sequences (Wine's
        console also wraps its lines at the terminal's width)."""
        with self.lock:
            text = self.output.decode(errors="replace")
        return re.sub(r"\x1b\[[?0-9;]*[A-Za-z]|[\r\n]", "", text)

    def wait_for(self, needle: str, timeout: float) -> str:
        deadline = time.monotonic() + timeout
        while needle not in self.text():
            assert time.monotonic() < deadline, f"the terminal lacks {needle!r}:\n{self.text()}"
            time.sleep(0.05)
        return self.text()

    def close(self):
        os.close(self.master)
        self.reader.join(5)


def start_second(root, first, terminal: Terminal | None) -> quintar_fixture.Service:
    """A service of its own folder configured on the first one's WebSocket port."""
    folder = quintar_fixture.make_service_folder(root)
    write_ini(folder / "config.ini", {"Quintar": {"PORT": str(first.port), "WSS_PORT": str(free_port())},
                                      "Security": {"PORT": "0"}})
    second = quintar_fixture.Service(folder, first.port, free_port(), dict(first.env))
    if terminal is None:
        return second.start(wait=False)
    second.stderr = open(os.devnull, "wb")  # what Service.stop() closes
    second.log_start = 0
    second.proc = subprocess.Popen(second.command(folder / f"quintar{EXE}"), cwd="/", env=second.machine_env(),
                                   stdin=terminal.slave, stdout=terminal.slave, stderr=terminal.slave)
    os.close(terminal.slave)
    return second


@pytest.mark.parametrize("on_terminal", [True, False], ids=["stderr a terminal", "stderr a file"])
def test_a_second_service_on_a_taken_port_keeps_running_and_tells_a_terminal(services, tmp_path, on_terminal):
    first = services.start()
    terminal = Terminal() if on_terminal else None
    second = start_second(tmp_path / "second", first, terminal)
    try:
        second.wait_log(f"vantor::CServer::Run, cannot listen on 127.0.0.1:{first.port}: ",
                        timeout=quintar_fixture.REPLY_TIMEOUT + 3)
        second.wait_log("CLive::WSServerThread, ws_run failed")
        # Wine's TCP tables name no owning process (Windows' do).
        holder = "another program" if WINDOWS else f"quintar (process {first.proc.pid})"
        expected = (f"quintar: port {first.port} is taken by {holder}, so this Quintar serves no pages; it keeps "
                    "running until it is stopped. Stop the other one, or give this one another [Quintar] PORT in "
                    f"{second.folder_text}config.ini.")
        if terminal:
            said = terminal.wait_for(expected, quintar_fixture.REPLY_TIMEOUT)
            assert said.count(f"quintar: port {first.port} is taken by") == 1
        second.wait_log(f"CLive::WSServerThread, port {first.port} is taken by {holder}. Stop the other one, or give "
                        f"this one another [Quintar] PORT in {second.folder_text}config.ini.")
        # Still running, and the first one still serves its pages.
        assert second.proc.poll() is None
        page = first.page()
        page.send(13)
        assert page.recv()[:2] == b"\x18\x00"
        assert second.stop() == 0
        if not terminal:
            assert "is taken" not in (second.folder / "stderr.txt").read_text()
    finally:
        second.stop()
        if terminal:
            terminal.close()


@pytest.mark.skipif(WINDOWS or not can_switch_users(),
                    reason="another Linux user's service (root starts it as nobody); under Wine every program of a "
                    "prefix is one user")
def test_a_port_taken_by_another_users_quintar_names_that_user_and_its_health_refuses_this_one(services, tmp_path):
    """Two users of one machine: the port is the machine's. The second user's service names the
    user whose service holds it, and that service's /health tells the second user so."""
    root = Path(tempfile.mkdtemp(prefix="quintar-other-user-"))
    os.chmod(root, 0o755)
    first = second = None
    try:
        first = start_unprivileged_service(root)
        second = start_second(tmp_path / "second", first, None)
        second.wait_log(f"CLive::WSServerThread, port {first.port} is taken by quintar (process {first.proc.pid}) of "
                        f"another user of this machine, nobody (uid {NOBODY}). Each user of this machine needs a port "
                        "of their own: give this one another [Quintar] PORT, pinned in security.ini beside "
                        f"{second.folder_text}config.ini (the installers' --port / /PORT=), and point its pages there.",
                        timeout=quintar_fixture.REPLY_TIMEOUT + 3)
        connection = http.client.HTTPConnection("127.0.0.1", first.port, timeout=quintar_fixture.REPLY_TIMEOUT)
        connection.request("GET", "/health", headers={"Origin": "https://app.example"})
        reply = connection.getresponse()
        assert reply.status == 403
        assert reply.getheader("Access-Control-Allow-Origin") == "*"
        assert json.loads(reply.read()) == {
            "service": "quintar", "version": "1.0.10", "error": "other-user",
            "reason": "this Quintar belongs to another user of this machine; each user needs a port of their own"}
        assert second.proc.poll() is None
    finally:
        for svc in (second, first):
            if svc:
                svc.stop()
        shutil.rmtree(root)
