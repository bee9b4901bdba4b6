"""Uninstalling: the service is stopped, the program files, the autostart entry, the systemd
unit and its links go, the user's files stay unless --purge."""
import socket

import pytest

from conftest import DEFAULT_FILES, PROGRAM_FILES, gone, unit_of_an_older_install
from quintar_fixture import text


def enable_unit_as_systemctl_does(user):
    """The link `systemctl --user enable quintar.service` makes to the installed unit."""
    (user.units / "graphical-session.target.wants").mkdir(parents=True)
    (user.units / "graphical-session.target.wants" / "quintar.service").symlink_to(user.unit)
    return user.units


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
    assert "removed the systemd user unit" in r.stdout, r.output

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


def test_uninstall_keeps_the_unit_of_another_folder(package, user):
    """The one unit name of a user may run another folder's Quintar by now (a second install
    with another XDG_DATA_HOME): that unit and its link stay."""
    user.preseed_ports()
    r = user.run(package.install)
    assert r.returncode == 0, r.output
    units = enable_unit_as_systemctl_does(user)
    other = user.unit.read_text().replace(f"ExecStart={user.dest / 'quintar'}", "ExecStart=/opt/other/quintar")
    user.unit.write_text(other)
    r = user.run(user.dest / "uninstall.sh")
    assert r.returncode == 0, r.output
    assert user.unit.read_text() == other
    assert (units / "graphical-session.target.wants" / "quintar.service").is_symlink()
    assert "removed the systemd user unit" not in r.stdout, r.output


def test_uninstall_removes_an_older_installs_unit_and_its_links(package, user):
    user.preseed_ports()
    r = user.run(package.install)
    assert r.returncode == 0, r.output
    unit_of_an_older_install(user)
    r = user.run(package.uninstall)
    assert r.returncode == 0, r.output
    assert list(user.units.rglob("quintar.service")) == []
    assert not (user.dest / "quintar.service").exists()


def test_uninstall_of_nothing_installed_says_so(package, user):
    r = user.run(package.uninstall)
    assert r.returncode == 0 and "Quintar is not installed" in r.stdout, r.output


def test_a_reinstall_after_an_uninstall_keeps_the_settings_and_applies_the_origins_given(package, user):
    port = user.preseed_ports()
    assert user.run(package.install).returncode == 0
    r = user.run(user.dest / "uninstall.sh")
    assert r.returncode == 0, r.output
    config = (user.dest / "config.ini").read_bytes()
    r = user.run(package.install, "--allowed-origins", "https://school.example")
    assert r.returncode == 0, r.output
    assert (user.dest / "config.ini").read_bytes() == config
    lines = (user.dest / "security.ini").read_text().splitlines()
    assert [line for line in lines if line.startswith("ALLOWED_ORIGINS=")] == ["ALLOWED_ORIGINS=https://school.example"]
    assert user.health(port)["service"] == "quintar"


@pytest.mark.parametrize("args, why", [
    (["--purg"], "unknown option: --purg"),
    (["--allowed-origins", "https://app.example"], "unknown option: --allowed-origins"),
    (["--stop-timeout", "-1"], "--stop-timeout takes whole seconds"),
])
def test_options_that_cannot_be_followed_remove_nothing(package, user, args, why):
    user.preseed_ports()
    assert user.run(package.install).returncode == 0
    pid = user.the_pid()
    r = user.run(user.dest / "uninstall.sh", *args)
    assert r.returncode == 2, r.output
    assert f"uninstall.sh: {why}; nothing was removed" in r.stderr, r.output
    assert user.pids() == [pid]
    assert (user.dest / "quintar").exists() and user.autostart.exists()
