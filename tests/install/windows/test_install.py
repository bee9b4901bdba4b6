"""A first install with the real installer, silent (/S), under Wine: where everything goes, the
registry entries, the service started at once and again with the session, the deploying
site's origins, the vendor pen libraries already there, and no second service on a taken port."""
import socket
import subprocess
import zipfile

import pytest

import quintar_fixture
import shell_link
from conftest import (ARCH, DEFAULT_FILES, PEN_SDK, PROGRAM_FILES, RUN_KEY, UNINSTALL_KEY, UNINSTALLER_FILES,
                      VERSION, gone, press, reply_code, wait_for, xdotool)

ORIGINS = "https://app.example, https://other.example"
PENDO_SDK = "DigitNoteUSBController.dll"


def test_the_packages_are_named_after_the_version_and_hold_the_service_folder(packages, tmp_path):
    assert VERSION, "QUINTAR_VERSION is set by the test registration"
    assert packages.installer.name == f"quintar-{VERSION}-setup-{ARCH}.exe"
    assert packages.zip.name == f"quintar-{VERSION}-windows-{ARCH}.zip"
    assert packages.msi.name == f"quintar-{VERSION}-windows-{ARCH}.msi"
    with zipfile.ZipFile(packages.zip) as z:
        names = [n.rstrip("/") for n in z.namelist()]
    assert {n.split("/")[0] for n in names} == {"quintar"}
    assert {n.split("/")[1] for n in names if "/" in n} == set(DEFAULT_FILES + PROGRAM_FILES)
    folder = packages.unzip(tmp_path / "portable")
    assert {p.name for p in (folder / "www").iterdir()} >= {"index.html", "quintar.js", "quintar.global.js"}


def security_lines(path) -> list[str]:
    return path.read_bytes().decode().replace("\r\n", "\n").splitlines()


def test_install_puts_the_folder_and_the_registry_entries_in_place_and_starts_it(packages, machine, tmp_path):
    port = machine.preseed_ports()
    preseeded = (machine.dest / "config.ini").read_bytes()
    r = machine.install(packages.installer, f"/ORIGINS={ORIGINS}")
    assert r.returncode == 0, r.output
    assert f"installed {VERSION} in {machine.dest_text}" in r.stdout, r.output
    assert f"Quintar {VERSION} is running: ws://127.0.0.1:{port}/" in r.stdout, r.output

    dest = machine.dest
    package = packages.unzip(tmp_path / "package")
    for name in PROGRAM_FILES + UNINSTALLER_FILES:
        assert (dest / name).exists(), name
    assert {p.name for p in (dest / "www").iterdir()} == {p.name for p in (package / "www").iterdir()}
    # The defaults are copied where none was; the administrator's config.ini stays.
    assert (dest / "config.ini").read_bytes() == preseeded
    for name in ["quintar.ini", "crossdomain.xml", "robotpen.scenario", PEN_SDK]:
        assert (dest / name).read_bytes() == (package / name).read_bytes(), name
    # security.ini is the default with the site's origins, written by the profile functions.
    # (Wine's profile functions leave out the blank lines when they rewrite a file.)
    default, written = security_lines(package / "security.ini"), security_lines(dest / "security.ini")
    assert [line for line in written if line.startswith("ALLOWED_ORIGINS=")] == [f"ALLOWED_ORIGINS={ORIGINS}"]
    assert [line for line in written if line and not line.startswith("ALLOWED_ORIGINS=")] == \
        [line for line in default if line and not line.startswith("ALLOWED_ORIGINS=")]

    exe, uninstaller = rf"{machine.dest_text}\quintar.exe", rf"{machine.dest_text}\uninstall.exe"
    assert machine.reg_query(RUN_KEY)["Quintar"] == ("REG_SZ", f'"{exe}"')
    entry = machine.reg_query(UNINSTALL_KEY)
    assert entry is not None, "no Apps & features entry"
    for name, value in {"DisplayName": ("REG_SZ", "Quintar"), "DisplayVersion": ("REG_SZ", VERSION),
                        "Publisher": ("REG_SZ", "Quintar"), "InstallLocation": ("REG_SZ", machine.dest_text),
                        "UninstallString": ("REG_SZ", f'"{uninstaller}"'),
                        "QuietUninstallString": ("REG_SZ", f'"{uninstaller}" /S'),
                        "NoModify": ("REG_DWORD", "0x1"), "NoRepair": ("REG_DWORD", "0x1")}.items():
        assert entry.get(name) == value, (name, entry)

    # Started at once: the installed program answers, once.
    assert machine.health(port) == {"service": "quintar", "version": VERSION}
    machine.the_pid()

    # The site's pages connect; another site's would be asked about on the desktop, and this
    # machine's service has none: refused.
    machine.only_origin_connects(port, allowed="https://other.example", refused="https://elsewhere.example")


def test_origins_star_lets_every_site_in_without_a_question(packages, machine):
    port = machine.preseed_ports()
    r = machine.install(packages.installer, "/ORIGINS=*")
    assert r.returncode == 0, r.output
    assert "pages of every site may connect, without a question (ALLOWED_ORIGINS=*)" in r.stdout, r.output
    assert "ALLOWED_ORIGINS=*" in security_lines(machine.dest / "security.ini")
    machine.health(port)
    for origin in ("https://any.example", "null"):
        page = machine.page(port, origin=origin)
        page.send(13)
        assert reply_code(page.recv(timeout=30)) == 24, origin
        page.close()


def test_the_installed_service_serves_its_console_and_client(packages, machine, tmp_path):
    package = packages.unzip(tmp_path / "package")
    port = machine.preseed_ports()
    assert machine.install(packages.installer).returncode == 0
    machine.health(port)
    for path, name in [("/", "index.html"), ("/quintar.js", "quintar.js"), ("/quintar.global.js", "quintar.global.js")]:
        assert machine.get(port, path) == (200, (package / "www" / name).read_bytes()), path


@pytest.mark.parametrize("option, why", [
    ("/ORIGINS=", "/ORIGINS= needs at least one origin"),
    ("/ORIGINS=  ", "/ORIGINS= needs at least one origin"),
    ("/ORIGINS=https://app.example\n[WebSocket]\nADDRESS=::", "/ORIGINS= must not hold control characters"),
    ("/ORIGINS=https://app.example\x01", "/ORIGINS= must not hold control characters"),
    ("/STOPTIMEOUT=soon", "/STOPTIMEOUT= takes whole seconds"),
    # A misspelt option, one of no meaning, and the uninstaller's: none may pass unnoticed.
    ("/ORIGIN=https://school.example", 'unknown option "/ORIGIN=https://school.example"'),
    ("/BOGUS", 'unknown option "/BOGUS"'),
    ("/PURGE", 'unknown option "/PURGE"'),
    ("https://app.example", 'unknown option "https://app.example"'),
])
def test_options_that_cannot_be_followed_are_refused_before_anything_is_written(packages, machine, option, why):
    r = machine.install(packages.installer, option)
    assert r.returncode == 2, r.output
    assert why in r.stdout and r.stdout.rstrip().endswith("; nothing was installed."), r.output
    assert not machine.dest.exists()
    assert "Quintar" not in (machine.reg_query(RUN_KEY) or {})
    assert machine.reg_query(UNINSTALL_KEY) is None


def test_install_starts_no_second_service_where_one_already_answers(packages, machine, tmp_path):
    """A service already answers on the configured port (here the portable zip's, run by the
    same user): the installed one is not started beside it."""
    portable = packages.unzip(tmp_path / "portable")
    port = quintar_fixture.free_port()
    config = {"Quintar": {"PORT": str(port), "WSS_PORT": str(quintar_fixture.free_port())}, "Security": {"PORT": "0"}}
    quintar_fixture.write_ini(portable / "config.ini", config)
    with open(tmp_path / "portable.txt", "wb") as out:
        other = subprocess.Popen(["wine", str(portable / "quintar.exe")], env=machine.prefix.full_env(),
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    try:
        assert machine.health(port)["service"] == "quintar"
        machine.dest.mkdir(parents=True)
        quintar_fixture.write_ini(machine.dest / "config.ini", config)
        r = machine.install(packages.installer)
        assert r.returncode == 0, r.output
        assert f"already answers on port {port}; not starting another" in r.stdout, r.output
        assert machine.pids() == []
        assert (machine.dest / "quintar.exe").exists() and "Quintar" in machine.reg_query(RUN_KEY)
        assert other.poll() is None
        assert machine.health(port)["service"] == "quintar"
    finally:
        # The portable copy's own stop tool ends it (the installed one never ran).
        machine.run(portable / "quintar-stop.exe")
        other.wait(timeout=120)


def test_the_run_entry_starts_it_with_the_session(packages, machine):
    """Wine runs the Run entries when a plain wineboot starts the session again."""
    port = machine.preseed_ports()
    assert machine.install(packages.installer).returncode == 0
    pid = machine.the_pid()
    stop = machine.run(machine.dest / "quintar-stop.exe")
    assert stop.returncode == 0, stop.output
    wait_for(lambda: gone(pid), "the service ended")
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", port), timeout=10).close()

    r = machine.run("wineboot")
    assert r.returncode == 0, r.output
    assert machine.health(port) == {"service": "quintar", "version": VERSION}
    assert machine.the_pid() != pid


def vendor_build_of(sdk: bytes) -> bytes:
    """A vendor's build of the pen SDK, as the installer sees one: a library that is not our
    stand-in (this one plays another scenario file)."""
    assert b"robotpen.scenario" in sdk
    return sdk.replace(b"robotpen.scenario", b"vendorpn.scenario")


def test_vendor_pen_libraries_in_the_folder_are_kept_by_install_and_uninstall(packages, machine, tmp_path):
    package = packages.unzip(tmp_path / "package")
    port = machine.preseed_ports()
    vendor = vendor_build_of((package / PEN_SDK).read_bytes())
    (machine.dest / PEN_SDK).write_bytes(vendor)
    pendo = b"MZ the second vendor's library, which the service loads on a pen request only"
    (machine.dest / PENDO_SDK).write_bytes(pendo)

    r = machine.install(packages.installer)
    assert r.returncode == 0, r.output
    assert f"kept {PEN_SDK}: it is not our stand-in (a vendor build)" in r.stdout, r.output
    assert (machine.dest / PEN_SDK).read_bytes() == vendor
    assert (machine.dest / PENDO_SDK).read_bytes() == pendo
    assert machine.health(port)["service"] == "quintar"

    r = machine.uninstall(rf"{machine.dest_text}\uninstall.exe", "/S")
    assert r.returncode == 0, r.output
    assert not (machine.dest / "quintar.exe").exists()
    assert (machine.dest / PEN_SDK).read_bytes() == vendor
    assert (machine.dest / PENDO_SDK).read_bytes() == pendo


def recording_browser(machine, tmp_path):
    """Wine hands an address to the Linux programs its WineBrowser key names: this one writes
    it into a file, whose path is returned."""
    record, script = tmp_path / "browser.txt", tmp_path / "browser.sh"
    script.write_text(f'#!/bin/sh\necho "$@" >> "{record}"\n')
    script.chmod(0o755)
    r = machine.run("reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/d", str(script), "/f")
    assert r.returncode == 0, r.output
    return record


def test_the_start_menu_opens_the_console_and_stops_quintar(packages, machine, tmp_path):
    port = quintar_fixture.free_port()
    r = machine.install(packages.installer, f"/PORT={port}", "/POLICYPORT=0")
    assert r.returncode == 0, r.output
    pid = machine.the_pid()
    assert sorted(p.name for p in machine.start_menu.iterdir()) == ["Quintar console.lnk", "Stop Quintar.lnk"]
    console = shell_link.read((machine.start_menu / "Quintar console.lnk").read_bytes())
    stop = shell_link.read((machine.start_menu / "Stop Quintar.lnk").read_bytes())
    assert (console["path"], console["arguments"], console["working_dir"]) == \
        (rf"{machine.dest_text}\quintar.exe", "--console", machine.dest_text)
    assert (stop["path"], stop["arguments"]) == (rf"{machine.dest_text}\quintar-stop.exe", "/VERBOSE")

    # The console entry opens the page at the port the service listens on, and starts no
    # second service.
    record = recording_browser(machine, tmp_path)
    r = machine.run(console["path"], console["arguments"])
    assert r.returncode == 0, r.output
    assert wait_for(lambda: record.exists() and record.read_text(), "the browser asked") == f"http://127.0.0.1:{port}/\n"
    assert machine.pids() == [pid]

    # The stop entry's program (here without its message box) says by its exit code whether
    # it reached a service.
    r = machine.run(stop["path"])
    assert r.returncode == 0, r.output
    wait_for(lambda: gone(pid), "the service ended")
    r = machine.run(stop["path"])
    assert r.returncode == 1 and "no Quintar instance is running" in r.stdout, r.output

    r = machine.uninstall(rf"{machine.dest_text}\uninstall.exe", "/S")
    assert r.returncode == 0, r.output
    assert not machine.start_menu.exists()


def test_stop_quintar_verbose_says_what_it_did_in_a_message_box(packages, desktop, tmp_path):
    desktop.preseed_ports()
    assert desktop.install(packages.installer).returncode == 0
    pid = desktop.the_pid()
    for status in (0, 1):  # the service stopped, then none running
        with open(tmp_path / f"stop{status}.txt", "wb") as out:
            stop = subprocess.Popen(["wine", str(desktop.dest / "quintar-stop.exe"), "/VERBOSE"],
                                    env=desktop.prefix.full_env(), stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT)
        box = xdotool(desktop.display, "search", "--sync", "--onlyvisible", "--name", "^Stop Quintar$").split()[0]
        # The box holds the program until it is answered.
        assert stop.poll() is None
        wait_for(lambda: press(desktop.display, box, "Return") and stop.poll() is not None, "the message box answered",
                 timeout=60)
        assert stop.returncode == status, (tmp_path / f"stop{status}.txt").read_text()
        if status == 0:
            wait_for(lambda: gone(pid), "the service ended")
