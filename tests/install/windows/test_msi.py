"""The per-user MSI package (wixl, msibuild) under Wine's msiexec, as Group Policy, Intune and
SCCM run it: /i and /x without a window (/qn), its properties ORIGINS and STOPTIMEOUT, a major
upgrade that keeps the user's files, a downgrade refused, and one owner for the folder.

Wine's msiexec installs in the machine's context whatever ALLUSERS says (every Wine user is an
administrator), so its Apps & features entry goes to HKLM there; the files, the Run entry and
the Start menu are the user's all the same. Its exit codes are truncated to 8 bits, and a
failed custom action gives 1627 where Windows gives 1603."""
import os
import signal
import subprocess

import pytest

from conftest import ARCH, DEFAULT_FILES, PEN_SDK, RUN_KEY, UNINSTALL_KEY, VERSION, gone, reply_code, stored, wait_for
from quintar_fixture import text

UPGRADE_CODE = "{2A87D951-7FB4-418E-AD6C-D81905AAFD35}"
MSI_PROGRAM_FILES = ["quintar.exe", "quintar-stop.exe", "vantor.dll", "quillet.dll", "www"]
NEW_VERSION = "9.9.9"
NEW_MARK = b"\0quintar upgrade test: the new MSI\0"
FAILED = {1603 & 0xFF, 1627 & 0xFF}  # ERROR_INSTALL_FAILURE; Wine's ERROR_FUNCTION_FAILED
PERMANENT, NEVER_OVERWRITE = 16, 128


def msi_table(package, table: str) -> list[list[str]]:
    """The rows of a table of the package (msiinfo export, its three header lines left out)."""
    r = subprocess.run(["msiinfo", "export", str(package), table], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return [line.rstrip("\r").split("\t") for line in r.stdout.splitlines()[3:]]


@pytest.fixture
def new(packages, tmp_path):
    """The MSI of a newer build: the same service folder, its files marked."""
    return packages.msi_beside(packages.build_marked(tmp_path, NEW_VERSION, NEW_MARK)[1])


def test_the_msi_is_a_per_user_package_whose_user_files_are_kept(packages):
    assert packages.msi.name == f"quintar-{VERSION}-windows-{ARCH}.msi"
    properties = dict(row[:2] for row in msi_table(packages.msi, "Property"))
    for name, value in {"ALLUSERS": "2", "MSIINSTALLPERUSER": "1", "UpgradeCode": UPGRADE_CODE,
                        "ProductVersion": VERSION, "ProductName": "Quintar", "Manufacturer": "Quintar",
                        "STOPTIMEOUT": "60", "ARPPRODUCTICON": "quintar.ico"}.items():
        assert properties.get(name) == value, (name, properties)
    assert {"ORIGINS", "STOPTIMEOUT"} <= set(properties["SecureCustomProperties"].split(";"))
    # No elevation asked for (word count bit 8) and compressed (2).
    info = subprocess.run(["msiinfo", "suminfo", str(packages.msi)], capture_output=True, text=True, timeout=60)
    assert "Source: 10 " in info.stdout, info.stdout
    components = {row[0]: row for row in msi_table(packages.msi, "Component")}
    guids = [row[1] for row in components.values()]
    assert len(set(guids)) == len(guids), guids
    kept = {name for name, row in components.items() if int(row[3]) & (PERMANENT | NEVER_OVERWRITE)}
    assert kept == {"PenSdk"} | {"Default_" + f.replace(".", "_") for f in DEFAULT_FILES}
    assert all(int(components[name][3]) & PERMANENT and int(components[name][3]) & NEVER_OVERWRITE for name in kept)


def test_the_msi_installs_starts_with_the_session_and_uninstalls_keeping_the_users_files(packages, machine):
    port = machine.preseed_ports()
    preseeded = (machine.dest / "config.ini").read_bytes()
    r = machine.msiexec("/i", packages.msi, "ORIGINS=https://app.example, https://other.example")
    assert r.returncode == 0, r.output
    for name in MSI_PROGRAM_FILES + DEFAULT_FILES + [PEN_SDK]:
        assert (machine.dest / name).exists(), name
    assert (machine.dest / "config.ini").read_bytes() == preseeded
    lines = (machine.dest / "security.ini").read_text().splitlines()
    assert [line for line in lines if line.startswith("ALLOWED_ORIGINS=")] == \
        ["ALLOWED_ORIGINS=https://app.example, https://other.example"]
    assert machine.reg_query(RUN_KEY)["Quintar"] == ("REG_SZ", f'"{machine.dest_text}\\quintar.exe"')
    assert sorted(p.name for p in machine.start_menu.iterdir()) == ["Quintar console.lnk", "Stop Quintar.lnk"]
    assert machine.reg_query(UNINSTALL_KEY) is None, "the MSI has the Apps & features entry of its own"
    assert machine.health(port) == {"service": "quintar", "version": VERSION}
    pid = machine.the_pid()
    machine.only_origin_connects(port, allowed="https://other.example", refused="https://elsewhere.example")
    page = machine.page(port, origin="https://app.example")
    page.send(39, stored("stored.txt", b"a page's file"))
    assert reply_code(page.recv(timeout=30)) == 79
    page.close()

    r = machine.msiexec("/x", packages.msi)
    assert r.returncode == 0, r.output
    assert "stopping the running Quintar" in r.stdout, r.output
    wait_for(lambda: gone(pid), "the service ended")
    assert machine.pids() == []
    # The user's files stay: the settings, what pages stored, the log, the pen SDK.
    assert sorted(p.name for p in machine.dest.iterdir()) == sorted(DEFAULT_FILES + [PEN_SDK, "quintar.log", "stored.txt"])
    assert "Quintar" not in (machine.reg_query(RUN_KEY) or {})
    assert not machine.start_menu.exists()


def test_an_msi_upgrade_stops_the_old_keeps_the_users_files_and_starts_the_new(packages, machine, new):
    port = machine.preseed_ports()
    assert machine.msiexec("/i", packages.msi).returncode == 0
    old_pid = machine.the_pid()
    dest = machine.dest
    page = machine.page(port)
    page.send(55, text("ConfigInfo.version=7"))
    assert [reply_code(page.recv(timeout=30)) for _ in range(2)] == [115, 115]
    page.close()
    with open(dest / "security.ini", "ab") as f:
        f.write(b"; edited by the user\r\n")
    (dest / "crossdomain.xml").unlink()
    vendor = (dest / PEN_SDK).read_bytes().replace(b"robotpen.scenario", b"vendorpn.scenario")
    (dest / ".vendor").write_bytes(vendor)
    os.replace(dest / ".vendor", dest / PEN_SDK)
    kept = {name: (dest / name).read_bytes() for name in ["config.ini", "security.ini", "quintar.ini", "robotpen.scenario"]}
    old_log = (dest / "quintar.log").read_bytes()

    r = machine.msiexec("/i", new, "STOPTIMEOUT=90")
    assert r.returncode == 0, r.output
    assert "waiting for Quintar to stop (at most 90 s)" in r.stdout, r.output
    wait_for(lambda: gone(old_pid), "the old service ended")
    assert machine.the_pid() != old_pid
    assert (dest / "quintar.exe").read_bytes().endswith(NEW_MARK)
    assert machine.get(port, "/new-only.txt") == (200, b"new")
    for name, data in kept.items():
        assert (dest / name).read_bytes() == data, name
    assert (dest / "crossdomain.xml").exists(), "a default file deleted comes back"
    assert (dest / PEN_SDK).read_bytes() == vendor
    assert (dest / "quintar.log").read_bytes().startswith(old_log)
    assert machine.reg_query(r"HKCU\Software\Quintar\Package")["Program"] == ("REG_SZ", NEW_VERSION)
    assert machine.msiexec("/x", new).returncode == 0
    assert not (dest / "quintar.exe").exists()


def test_an_older_msi_over_a_newer_one_changes_nothing(packages, machine, new):
    machine.preseed_ports()
    assert machine.msiexec("/i", new).returncode == 0
    pid = machine.the_pid()
    r = machine.msiexec("/i", packages.msi)
    assert r.returncode in FAILED, r.output
    assert machine.pids() == [pid]
    assert (machine.dest / "quintar.exe").read_bytes().endswith(NEW_MARK)


@pytest.mark.parametrize("origins, why", [
    ("   ", "ORIGINS needs at least one origin"),
    ("https://app.example\x01", "ORIGINS must not hold control characters"),
])
def test_origins_that_cannot_be_one_line_install_nothing(packages, machine, origins, why):
    r = machine.msiexec("/i", packages.msi, f"ORIGINS={origins}")
    assert r.returncode in FAILED, r.output
    assert f"{why}; nothing was installed" in r.stdout, r.output
    assert not (machine.dest / "quintar.exe").exists()
    assert "Quintar" not in (machine.reg_query(RUN_KEY) or {})


def test_a_service_that_does_not_stop_fails_the_msi_with_nothing_changed(packages, machine, new):
    machine.preseed_ports()
    assert machine.msiexec("/i", packages.msi).returncode == 0
    pid = machine.the_pid()
    os.kill(pid, signal.SIGSTOP)
    try:
        r = machine.msiexec("/i", new, "STOPTIMEOUT=1")
    finally:
        os.kill(pid, signal.SIGCONT)
    assert r.returncode in FAILED, r.output
    assert "did not stop within 1 s; nothing was changed" in r.stdout, r.output
    assert not (machine.dest / "quintar.exe").read_bytes().endswith(NEW_MARK)
    wait_for(lambda: gone(pid), "the service ended after the stop request")


def test_the_msi_and_the_setup_program_do_not_share_the_folder(packages, machine):
    machine.preseed_ports()
    assert machine.install(packages.installer).returncode == 0
    r = machine.msiexec("/i", packages.msi)
    assert r.returncode in FAILED, r.output
    assert machine.reg_query(r"HKCU\Software\Quintar\Package") is None
    r = machine.uninstall(rf"{machine.dest_text}\uninstall.exe", "/S")
    assert r.returncode == 0, r.output

    assert machine.msiexec("/i", packages.msi).returncode == 0
    r = machine.install(packages.installer)
    assert r.returncode == 2, r.output
    assert f"Quintar {VERSION} is installed by its MSI package" in r.stdout, r.output
    assert machine.msiexec("/x", packages.msi).returncode == 0
