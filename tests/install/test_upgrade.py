"""Upgrading over a running service: the old one is stopped and waited for, the program
files are replaced, every other file of the folder is kept, and the new one starts.

The new "version" is the same build with its files marked (a tail on the executable, a page
in www/), so that what runs and what is served can be told apart from the old."""
import os
import signal
from pathlib import Path

from conftest import gone, unit_of_an_older_install, wait_gone
from quintar_fixture import text

NEW_MARK = b"\0quintar upgrade test: the new build\0"
SDK = "libRobotUsbWrapper.so"


def name_field(name: bytes) -> bytes:
    return name.ljust(256, b"\0")


def marked_new_package(package, where: Path):
    new = package.copy(where)
    with open(new.folder / "quintar", "ab") as f:
        f.write(NEW_MARK)
    (new.folder / "www" / "new-only.txt").write_text("new")
    return new


def install_old(package, user):
    """Installs the package as the old version, with a page of its own in www/."""
    (package.folder / "www" / "old-only.txt").write_text("old")
    port = user.preseed_ports()
    r = user.run(package.install)
    assert r.returncode == 0, r.output
    pid = user.the_pid()
    return port, pid


def vendor_sdk_in_place(dest: Path) -> bytes:
    """A vendor build of the pen SDK put in the folder by the user: a library that is not our
    stand-in (this one plays another scenario file), moved in without disturbing the running one."""
    data = (dest / SDK).read_bytes().replace(b"robotpen.scenario", b"vendorpn.scenario")
    (dest / ".vendor").write_bytes(data)
    os.replace(dest / ".vendor", dest / SDK)
    return data


def test_upgrade_over_a_running_service_keeps_settings_and_stored_files(package, user, tmp_path):
    new = marked_new_package(package, tmp_path / "new")
    port, old_pid = install_old(package, user)
    dest = user.dest

    # A page changes a setting and stores a file in a folder the user made (the pen
    # scenario is not a page's to write); the user edits security.ini and the scenario,
    # deletes crossdomain.xml and puts a vendor pen SDK in place.
    (dest / "notes").mkdir()
    page = user.page(port)
    page.send(55, text("ConfigInfo.version=7"))
    assert page.recv()[0] == 115 and page.recv()[0] == 115
    page.send(39, name_field(b"notes/today.txt") + b"stored by a page")
    assert page.recv()[0] == 79
    page.send(39, name_field(b"robotpen.scenario") + b"# a page's own scenario\n")
    assert page.recv()[0] == 80
    page.close()
    with open(dest / "security.ini", "a") as f:
        f.write("; edited by the user\n")
    (dest / "robotpen.scenario").write_text("# the user's own scenario\n")
    (dest / "crossdomain.xml").unlink()
    vendor = vendor_sdk_in_place(dest)
    kept = {name: (dest / name).read_bytes()
            for name in ["config.ini", "security.ini", "quintar.ini", "notes/today.txt", "robotpen.scenario"]}
    assert b"version=7" in kept["config.ini"]
    old_log = (dest / "quintar.log").read_bytes()
    entry = user.autostart.read_bytes()

    r = user.run(new.install)
    assert r.returncode == 0, r.output
    assert f"stopping the running Quintar (pid {old_pid})" in r.stdout, r.output
    assert "origins" not in r.stdout, r.output
    assert f"kept {SDK}: it is not our stand-in" in r.stdout
    assert gone(old_pid)

    # The new program runs and serves the new pages only.
    pid = user.the_pid()
    assert pid != old_pid
    with open(f"/proc/{pid}/exe", "rb") as running:
        assert running.read().endswith(NEW_MARK)
    assert user.health(port)["service"] == "quintar"
    assert user.get(port, "/new-only.txt") == (200, b"new")
    assert user.get(port, "/old-only.txt")[0] == 404
    for name in ["quintar", "quintar-stop", "libvantor.so", "libquillet.so", "uninstall.sh"]:
        assert (dest / name).read_bytes() == (new.folder / name).read_bytes(), name

    # Everything else is as it was; a default that was missing is back.
    for name, data in kept.items():
        assert (dest / name).read_bytes() == data, name
    assert (dest / "crossdomain.xml").read_bytes() == (new.folder / "crossdomain.xml").read_bytes()
    assert (dest / SDK).read_bytes() == vendor
    assert (dest / "quintar.log").read_bytes().startswith(old_log)
    assert user.autostart.read_bytes() == entry
    assert not [p for p in dest.rglob("*install-new*")]


def test_origins_given_to_an_upgrade_replace_the_sites_and_keep_the_rest(package, user, tmp_path):
    new = marked_new_package(package, tmp_path / "new")
    install_old(package, user)
    security = user.dest / "security.ini"
    r = user.run(package.install, "--allowed-origins", "https://first.example")
    assert r.returncode == 0, r.output
    with open(security, "a") as f:
        f.write("; edited by the user\n")
    others = [line for line in security.read_text().splitlines() if not line.startswith("ALLOWED_ORIGINS=")]

    r = user.run(new.install, "--allowed-origins", "https://second.example")
    assert r.returncode == 0, r.output
    assert "pages of these origins may connect without a question: https://second.example" in r.stdout, r.output
    lines = security.read_text().splitlines()
    assert [line for line in lines if line.startswith("ALLOWED_ORIGINS=")] == ["ALLOWED_ORIGINS=https://second.example"]
    assert [line for line in lines if not line.startswith("ALLOWED_ORIGINS=")] == others


def test_an_upgrade_moves_an_older_installs_unit_out_of_the_service_folder(package, user, tmp_path):
    """The unit an older version kept in the service folder (a file a page could replace, there)
    goes; the user's unit folder gets the copy, and the enabled unit stays enabled."""
    new = marked_new_package(package, tmp_path / "new")
    install_old(package, user)
    wants = unit_of_an_older_install(user)
    r = user.run(new.install)
    assert r.returncode == 0, r.output
    assert not (user.dest / "quintar.service").exists()
    assert not user.unit.is_symlink()
    assert f"ExecStart={user.dest / 'quintar'}" in user.unit.read_text().splitlines()
    assert wants.is_symlink() and os.readlink(wants) == str(user.unit)
    assert "the systemd user unit, not enabled" not in r.stdout, r.output


def test_an_autostart_entry_the_user_turned_off_stays_off(package, user, tmp_path):
    new = marked_new_package(package, tmp_path / "new")
    install_old(package, user)
    with open(user.autostart, "a") as f:
        f.write("Hidden=true\n")
    text_before = user.autostart.read_text().replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false")
    user.autostart.write_text(text_before)
    r = user.run(new.install)
    assert r.returncode == 0, r.output
    entry = user.autostart.read_text().splitlines()
    assert "Hidden=true" in entry and "X-GNOME-Autostart-enabled=false" in entry
    assert f"Exec={user.dest / 'quintar'}" in entry


def test_an_old_service_that_does_not_stop_ends_the_upgrade_with_nothing_replaced(package, user, tmp_path):
    new = marked_new_package(package, tmp_path / "new")
    _, old_pid = install_old(package, user)
    old_program = (user.dest / "quintar").read_bytes()
    os.kill(old_pid, signal.SIGSTOP)  # it cannot act on the stop request
    try:
        r = user.run(new.install, "--stop-timeout", "1")
    finally:
        os.kill(old_pid, signal.SIGCONT)
    assert r.returncode == 2, r.output
    assert f"the running Quintar (pid {old_pid}) did not stop within 1 s; nothing was changed" in r.stderr
    assert (user.dest / "quintar").read_bytes() == old_program
    assert not (user.dest / "www" / "new-only.txt").exists()
    # Woken again, it carries out the stop request it was sent.
    assert wait_gone([old_pid], 60), "the old service did not end after the stop request"
