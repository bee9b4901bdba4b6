"""Uninstalling under Wine, as Apps & features and an administrator's script do: the service is
stopped, the program files, the Run entry and the Apps & features entry go, the user's files
stay unless /PURGE."""
import os
import signal
import socket
import subprocess

import pytest


from conftest import (DEFAULT_FILES, PROGRAM_FILES, RUN_KEY, UNINSTALL_KEY, UNINSTALLER_FILES, gone, press, reply_code,
                      stored, wait_for, xdotool)
from quintar_fixture import text

STARTUP_APPROVED_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"


def split_command(command: str) -> list[str]:
    """A registered command line: the quoted program, then its arguments."""
    assert command.startswith('"'), command
    program, rest = command[1:].split('"', 1)
    return [program, *rest.split()]


# (the registered command run, options added)
CASES = [
    ("QuietUninstallString", []),
    ("QuietUninstallString", ["/PURGE"]),
]


@pytest.mark.parametrize("command, options", CASES)
def test_uninstall_stops_the_service_and_removes_the_program(packages, machine, command, options):
    port = machine.preseed_ports()
    r = machine.install(packages.installer)
    assert r.returncode == 0, r.output
    pid = machine.the_pid()
    page = machine.page(port)
    page.send(39, stored("stored.txt", b"a page's file"))
    assert reply_code(page.recv(timeout=30)) == 79
    page.send(55, text("ConfigInfo.version=9"))
    assert reply_code(page.recv(timeout=30)) == 115
    page.close()
    r = machine.run("reg", "add", STARTUP_APPROVED_KEY, "/v", "Quintar", "/t", "REG_BINARY", "/d",
                    "020000000000000000000000", "/f")
    assert r.returncode == 0, r.output
    config = (machine.dest / "config.ini").read_bytes()

    r = machine.uninstall(*split_command(machine.reg_query(UNINSTALL_KEY)[command][1]), *options)
    assert r.returncode == 0, r.output
    assert "stopping the running Quintar (pid " in r.stdout, r.output
    wait_for(lambda: gone(pid), "the service ended")
    assert machine.pids() == []
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", port), timeout=10).close()
    assert "Quintar" not in (machine.reg_query(RUN_KEY) or {})
    assert "Quintar" not in (machine.reg_query(STARTUP_APPROVED_KEY) or {})
    assert machine.reg_query(UNINSTALL_KEY) is None

    if "/PURGE" in options:
        assert not machine.dest.exists()
        assert f"removed Quintar and its folder {machine.dest_text}" in r.stdout, r.output
        return
    for name in PROGRAM_FILES + UNINSTALLER_FILES:
        assert not (machine.dest / name).exists(), name
    assert sorted(p.name for p in machine.dest.iterdir()) == sorted(DEFAULT_FILES + ["quintar.log", "stored.txt"])
    assert (machine.dest / "config.ini").read_bytes() == config
    assert (machine.dest / "stored.txt").read_bytes() == b"a page's file"
    assert f"kept your files in {machine.dest_text}" in r.stdout, r.output


def test_a_reinstall_after_an_uninstall_finds_the_settings_kept(packages, machine):
    port = machine.preseed_ports()
    assert machine.install(packages.installer).returncode == 0
    machine.the_pid()
    r = machine.uninstall(rf"{machine.dest_text}\uninstall.exe", "/S")
    assert r.returncode == 0, r.output
    config = (machine.dest / "config.ini").read_bytes()

    # The reinstall keeps the settings it finds, and applies the origins it is given.
    r = machine.install(packages.installer, "/ORIGINS=https://school.example")
    assert r.returncode == 0, r.output
    assert "installed " in r.stdout, r.output
    assert (machine.dest / "config.ini").read_bytes() == config
    lines = (machine.dest / "security.ini").read_text().splitlines()
    assert [line for line in lines if line.startswith("ALLOWED_ORIGINS=")] == ["ALLOWED_ORIGINS=https://school.example"]
    assert machine.reg_query(UNINSTALL_KEY) is not None
    machine.only_origin_connects(port, allowed="https://school.example", refused="https://elsewhere.example")


@pytest.mark.parametrize("options, why", [
    (["/BOGUS"], 'unknown option "/BOGUS"'),
    (["/PURG"], 'unknown option "/PURG"'),
    (["/ORIGINS=https://app.example"], 'unknown option "/ORIGINS=https://app.example"'),
    (["/STOPTIMEOUT=soon"], "/STOPTIMEOUT= takes whole seconds"),
])
def test_options_that_cannot_be_followed_remove_nothing(packages, machine, options, why):
    port = machine.preseed_ports()
    assert machine.install(packages.installer).returncode == 0
    pid = machine.the_pid()
    r = machine.uninstall(rf"{machine.dest_text}\uninstall.exe", "/S", *options)
    assert r.returncode == 2, r.output
    assert why in r.stdout and r.stdout.rstrip().endswith("; nothing was removed."), r.output
    assert machine.pids() == [pid]
    assert machine.health(port)["service"] == "quintar"
    for name in PROGRAM_FILES + UNINSTALLER_FILES:
        assert (machine.dest / name).exists(), name
    assert machine.reg_query(UNINSTALL_KEY) is not None and "Quintar" in machine.reg_query(RUN_KEY)


def test_a_service_that_does_not_stop_ends_the_uninstall_with_nothing_removed(packages, machine):
    machine.preseed_ports()
    assert machine.install(packages.installer).returncode == 0
    pid = machine.the_pid()
    os.kill(pid, signal.SIGSTOP)  # it cannot act on the stop request
    try:
        r = machine.uninstall(rf"{machine.dest_text}\uninstall.exe", "/S", "/STOPTIMEOUT=1")
    finally:
        os.kill(pid, signal.SIGCONT)
    assert r.returncode == 2, r.output
    assert "did not stop within 1 s; nothing was changed" in r.stdout, r.output
    for name in PROGRAM_FILES + UNINSTALLER_FILES:
        assert (machine.dest / name).exists(), name
    assert machine.reg_query(UNINSTALL_KEY) is not None
    # The uninstaller works again once the service can stop.
    wait_for(lambda: gone(pid), "the service ended after the stop request")
    r = machine.uninstall(rf"{machine.dest_text}\uninstall.exe", "/S", "/PURGE")
    assert r.returncode == 0, r.output
    assert not machine.dest.exists()


@pytest.mark.parametrize("tick", [False, True])
def test_the_interactive_uninstaller_offers_to_remove_the_settings_too(packages, desktop, tmp_path, tick):
    desktop.preseed_ports()
    assert desktop.install(packages.installer).returncode == 0
    pid = desktop.the_pid()
    with open(tmp_path / "uninstall.txt", "wb") as out:
        uninstall = subprocess.Popen(["wine", str(desktop.dest / "uninstall.exe")], env=desktop.prefix.full_env(),
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    window = xdotool(desktop.display, "search", "--sync", "--onlyvisible", "--name", "^Quintar Uninstall$").split()[0]
    if tick:  # the box has the focus
        press(desktop.display, window, "space")
    # Uninstall, then Close once it is done.
    wait_for(lambda: press(desktop.display, window, "Return") and uninstall.poll() is not None, "the uninstall done")
    assert uninstall.returncode == 0, (tmp_path / "uninstall.txt").read_text(errors="replace")
    wait_for(lambda: gone(pid), "the service ended")
    assert desktop.reg_query(UNINSTALL_KEY) is None
    if tick:
        assert not desktop.dest.exists()
    else:
        assert sorted(p.name for p in desktop.dest.iterdir()) == sorted(DEFAULT_FILES + ["quintar.log"])
