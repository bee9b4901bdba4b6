"""Uninstalling: the service is stopped, the program files, the autostart entry and the
systemd unit's links go, the user's files stay unless --purge."""
import socket

import pytest

from conftest import DEFAULT_FILES, PROGRAM_FILES, gone
from quintar_fixture import text


def enable_unit_as_systemctl_does(user):
    """The links `systemctl --user enable ~/.local/share/quintar/quintar.service` makes."""
    units = user.config / "systemd" / "user"
    (units / "graphical-session.target.wants").mkdir(parents=True)
    (units / "quintar.service").symlink_to(user.dest / "quintar.service")
    (units / "graphical-session.target.wants" / "quintar.service").symlink_to(units / "quintar.service")
    return units


# (which uninstall.sh runs, its options)
CASES = [
    ("installed", []),
    ("package", ["--purge"]),
]


@pytest.mark.parametrize("script, options", CASES)
def test_uninstall_stops_the_service_and_removes_the_program(package, user, script, options):
    port = user.preseed_ports()
    r = user.run(package.install)
    assert r.returncode == 0, r.output
    pid = user.the_pid()
    page = user.page(port)
    page.send(39, b"stored.txt".ljust(256, b"\0") + b"a page's file")
    assert page.recv()[0] == 79
    page.send(55, text("ConfigInfo.version=9"))
    assert page.recv()[0] == 115
    page.close()
    units = enable_unit_as_systemctl_does(user)
    config = (user.dest / "config.ini").read_bytes()

    uninstall = user.dest / "uninstall.sh" if script == "installed" else package.uninstall
    r = user.run(uninstall, *options)
    assert r.returncode == 0, r.output
    assert gone(pid) and user.pids() == []
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
    assert not user.autostart.exists()
    assert list(units.rglob("quintar.service")) == []

    if "--purge" in options:
        assert not user.dest.exists()
        assert "removed Quintar and its folder" in r.stdout, r.output
        return
    for name in PROGRAM_FILES:
        assert not (user.dest / name).exists(), name
    for name in DEFAULT_FILES + ["quintar.log", "stored.txt"]:
        assert (user.dest / name).exists(), name
    assert (user.dest / "config.ini").read_bytes() == config
    assert (user.dest / "stored.txt").read_bytes() == b"a page's file"
    assert f"kept your files in {user.dest}" in r.stdout, r.output


def test_uninstall_of_nothing_installed_says_so(package, user):
    r = user.run(package.uninstall)
    assert r.returncode == 0 and "Quintar is not installed" in r.stdout, r.output
