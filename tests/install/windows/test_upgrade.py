"""Upgrading over a running service with the real installers under Wine: the old one is
stopped (quintar-stop.exe) and waited for, the program files are replaced, every other file of
the folder is kept, and the new one starts.

The new "version" is the same build with its files marked (a tail on quintar.exe, a page in
www/) and its installer made by make-windows-packages with another version number, so that
what runs, what is served and what Apps & features shows can be told apart from the old."""
import os
import signal
import subprocess

import pytest

import quintar_fixture
from conftest import PEN_SDK, RUN_KEY, UNINSTALL_KEY, VERSION, gone, press, reply_code, stored, wait_for, xdotool
from quintar_fixture import text

NEW_VERSION = "9.9.9"
NEW_MARK = b"\0quintar upgrade test: the new build\0"
PENDO_SDK = "DigitNoteUSBController.dll"
STARTUP_APPROVED_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
# What Windows writes there when the user turns the Run entry off (Task Manager, Startup apps).
TURNED_OFF = "030000000000000000000000"


@pytest.fixture
def new(packages, tmp_path):
    """The new build's service folder and its installer."""
    return packages.build_marked(tmp_path, NEW_VERSION, NEW_MARK)


def install_old(packages, machine, *options):
    port = machine.preseed_ports()
    r = machine.install(packages.installer, *options)
    assert r.returncode == 0, r.output
    return port, machine.the_pid()


def test_upgrade_over_a_running_service_keeps_settings_and_stored_files(packages, machine, new):
    new_folder, new_installer = new
    port, old_pid = install_old(packages, machine)
    dest = machine.dest
    # A page only the old version had.
    (dest / "www" / "old-only.txt").write_text("old")

    # A page changes a setting and stores a file in a folder the user made (the pen
    # scenario is not a page's to write); the user edits security.ini and the scenario,
    # deletes crossdomain.xml, puts the vendors' pen libraries in place and turns the start
    # with the session off.
    (dest / "notes").mkdir()
    page = machine.page(port)
    page.send(55, text("ConfigInfo.version=7"))
    assert [reply_code(page.recv(timeout=30)) for _ in range(2)] == [115, 115]
    page.send(39, stored("notes/today.txt", b"stored by a page"))
    assert reply_code(page.recv(timeout=30)) == 79
    page.send(39, stored("robotpen.scenario", b"# a page's own scenario\n"))
    assert reply_code(page.recv(timeout=30)) == 80
    page.close()
    with open(dest / "security.ini", "ab") as f:
        f.write(b"; edited by the user\r\n")
    (dest / "robotpen.scenario").write_bytes(b"# the user's own scenario\r\n")
    (dest / "crossdomain.xml").unlink()
    vendor = (dest / PEN_SDK).read_bytes().replace(b"robotpen.scenario", b"vendorpn.scenario")
    (dest / ".vendor").write_bytes(vendor)
    os.replace(dest / ".vendor", dest / PEN_SDK)
    pendo = b"MZ the second vendor's library"
    (dest / PENDO_SDK).write_bytes(pendo)
    r = machine.run("reg", "add", STARTUP_APPROVED_KEY, "/v", "Quintar", "/t", "REG_BINARY", "/d", TURNED_OFF, "/f")
    assert r.returncode == 0, r.output
    kept = {name: (dest / name).read_bytes()
            for name in ["config.ini", "security.ini", "quintar.ini", "notes/today.txt", "robotpen.scenario"]}
    assert b"version=7" in kept["config.ini"]
    old_log = (dest / "quintar.log").read_bytes()
    run_entry = machine.reg_query(RUN_KEY)["Quintar"]

    r = machine.install(new_installer)
    assert r.returncode == 0, r.output
    for said in ["stopping the running Quintar (pid ",
                 f"kept {PEN_SDK}: it is not our stand-in",
                 f"upgraded {machine.dest_text} from {VERSION} to {NEW_VERSION}",
                 f"is running: ws://127.0.0.1:{port}/"]:
        assert said in r.stdout, r.output
    wait_for(lambda: gone(old_pid), "the old service ended")

    # The new program runs and serves the new pages only.
    assert (dest / "quintar.exe").read_bytes().endswith(NEW_MARK)
    assert machine.the_pid() != old_pid
    assert machine.health(port)["service"] == "quintar"
    assert {p.name for p in (dest / "www").iterdir()} == {p.name for p in (new_folder / "www").iterdir()}
    assert machine.get(port, "/new-only.txt") == (200, b"new")
    assert machine.get(port, "/old-only.txt")[0] == 404
    for name in ["quintar.exe", "quintar-stop.exe", "vantor.dll", "quillet.dll"]:
        assert (dest / name).read_bytes() == (new_folder / name).read_bytes(), name
    assert machine.reg_query(UNINSTALL_KEY)["DisplayVersion"] == ("REG_SZ", NEW_VERSION)

    # Everything else is as it was; a default that was missing is back.
    for name, data in kept.items():
        assert (dest / name).read_bytes() == data, name
    assert (dest / "crossdomain.xml").read_bytes() == (new_folder / "crossdomain.xml").read_bytes()
    assert (dest / PEN_SDK).read_bytes() == vendor
    assert (dest / PENDO_SDK).read_bytes() == pendo
    assert (dest / "quintar.log").read_bytes().startswith(old_log)
    assert machine.reg_query(RUN_KEY)["Quintar"] == run_entry
    assert machine.reg_query(STARTUP_APPROVED_KEY)["Quintar"] == ("REG_BINARY", TURNED_OFF)


def test_origins_given_to_an_upgrade_replace_the_sites_and_none_given_keep_them(packages, machine, new):
    port, _ = install_old(packages, machine, "/ORIGINS=https://first.example")
    security = machine.dest / "security.ini"
    with open(security, "ab") as f:
        f.write(b"; edited by the user\r\n")
    others = [line for line in security.read_text().splitlines() if line and not line.startswith("ALLOWED_ORIGINS=")]

    r = machine.install(new[1], "/ORIGINS=https://second.example")
    assert r.returncode == 0, r.output
    assert "pages of these origins may connect without a question: https://second.example" in r.stdout, r.output
    lines = security.read_text().splitlines()
    assert [line for line in lines if line.startswith("ALLOWED_ORIGINS=")] == ["ALLOWED_ORIGINS=https://second.example"]
    assert [line for line in lines if line and not line.startswith("ALLOWED_ORIGINS=")] == others
    machine.only_origin_connects(port, allowed="https://second.example", refused="https://first.example")

    # Without the option the file stays as it is.
    before = security.read_bytes()
    r = machine.install(new[1])
    assert r.returncode == 0, r.output
    assert "origins" not in r.stdout, r.output
    assert security.read_bytes() == before


def test_an_old_service_that_does_not_stop_ends_the_upgrade_with_nothing_replaced(packages, machine, new):
    _, old_pid = install_old(packages, machine)
    old_program = (machine.dest / "quintar.exe").read_bytes()
    os.kill(old_pid, signal.SIGSTOP)  # it cannot act on the stop request
    try:
        r = machine.install(new[1], "/STOPTIMEOUT=1")
    finally:
        os.kill(old_pid, signal.SIGCONT)
    assert r.returncode == 2, r.output
    assert "waiting for Quintar to stop (at most 1 s)" in r.stdout, r.output
    assert "did not stop within 1 s; nothing was changed" in r.stdout, r.output
    assert (machine.dest / "quintar.exe").read_bytes() == old_program
    assert not (machine.dest / "www" / "new-only.txt").exists()
    assert machine.reg_query(UNINSTALL_KEY)["DisplayVersion"] == ("REG_SZ", VERSION)
    # Woken again, it carries out the stop request it was sent.
    wait_for(lambda: gone(old_pid), "the old service ended after the stop request")


def test_an_upgrade_stops_the_installed_service_only_and_a_portable_copy_runs_on(packages, machine, new, tmp_path):
    """The stop event belongs to every Quintar of the session: the upgrade asks the installed
    folder's process alone (WM_QUIT to its main thread)."""
    port, old_pid = install_old(packages, machine)
    portable = packages.unzip(tmp_path / "portable")
    portable_port = quintar_fixture.free_port()
    quintar_fixture.write_ini(portable / "config.ini", {
        "Quintar": {"PORT": str(portable_port), "WSS_PORT": str(quintar_fixture.free_port())}, "Security": {"PORT": "0"}})
    with open(tmp_path / "portable.txt", "wb") as out:
        other = subprocess.Popen(["wine", str(portable / "quintar.exe")], env=machine.prefix.full_env(),
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    try:
        assert machine.health(portable_port)["service"] == "quintar"
        r = machine.install(new[1])
        assert r.returncode == 0, r.output
        assert "asking every Quintar of this session to stop" not in r.stdout, r.output
        wait_for(lambda: gone(old_pid), "the old service ended")
        assert machine.health(port)["service"] == "quintar"
        # The portable copy was not asked to stop, and still answers.
        assert other.poll() is None
        assert machine.health(portable_port)["service"] == "quintar"
        assert "CServer::Stop" not in (portable / "quintar.log").read_text(errors="replace")
    finally:
        machine.run(portable / "quintar-stop.exe")  # both stop now
        other.wait(timeout=120)


def test_a_downgrade_is_refused_unless_asked_for(packages, machine, new):
    port = machine.preseed_ports()
    assert machine.install(new[1]).returncode == 0  # 9.9.9
    pid = machine.the_pid()
    newer = (machine.dest / "www").iterdir()
    r = machine.install(packages.installer)
    assert r.returncode == 2, r.output
    assert f"Quintar {NEW_VERSION} is installed, newer than {VERSION}" in r.stdout, r.output
    assert r.stdout.rstrip().endswith("; nothing was installed."), r.output
    assert machine.pids() == [pid]
    assert (machine.dest / "www" / "new-only.txt").exists(), list(newer)
    assert machine.reg_query(UNINSTALL_KEY)["DisplayVersion"] == ("REG_SZ", NEW_VERSION)

    r = machine.install(packages.installer, "/DOWNGRADE")
    assert r.returncode == 0, r.output
    assert f"upgraded {machine.dest_text} from {NEW_VERSION} to {VERSION}" in r.stdout, r.output
    assert not (machine.dest / "www" / "new-only.txt").exists()
    assert machine.reg_query(UNINSTALL_KEY)["DisplayVersion"] == ("REG_SZ", VERSION)
    assert machine.health(port) == {"service": "quintar", "version": VERSION}


def test_the_interactive_upgrade_says_from_which_version_to_which(packages, new, desktop, tmp_path):
    _, old_pid = install_old(packages, desktop)
    with open(tmp_path / "setup.txt", "wb") as out:
        setup = subprocess.Popen(["wine", str(new[1])], env=desktop.prefix.full_env(), stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT)
    title = f"Upgrade Quintar from {VERSION} to {NEW_VERSION}"
    window = xdotool(desktop.display, "search", "--sync", "--onlyvisible", "--name", f"^{title}$").split()[0]
    # Next on the welcome page, then Close once it is done.
    wait_for(lambda: press(desktop.display, window, "Return") and setup.poll() is not None, "the upgrade done")
    assert setup.returncode == 0, (tmp_path / "setup.txt").read_text(errors="replace")
    wait_for(lambda: gone(old_pid), "the old service ended")
    assert desktop.reg_query(UNINSTALL_KEY)["DisplayVersion"] == ("REG_SZ", NEW_VERSION)
    assert (desktop.dest / "www" / "new-only.txt").exists()
