"""What the shipped Windows files say about themselves, read back from the built packages with
a PE reader (tests/e2e/pe_resources.py): the version resource on every program and library,
our icon on the programs, the installer and the uninstaller, the windowless programs built for
the GUI subsystem."""
import pytest

import pe_resources
from conftest import BUILD_DIR, UNINSTALL_KEY, VERSION, Machine, Packages

ICON = BUILD_DIR / "artwork" / "quintar.ico"
# The service folder's programs and libraries: what the version resource says each one is.
SHIPPED = {
    "quintar.exe": (1, "Quintar service"),
    "quintar-stop.exe": (1, "Stops Quintar"),
    "vantor.dll": (2, "Quintar WebSocket server library"),
    "quillet.dll": (2, "Quintar logging library"),
    "RobotUsbWrapper.dll": (2, "Quintar stand-in robot pen SDK"),
    "uninstall.exe": (1, "Quintar uninstaller"),
}
PE_GUI = 2


def four_numbers(version: str) -> tuple[int, ...]:
    numbers = [int(n) for n in version.split(".")]
    return tuple(numbers + [0] * (4 - len(numbers)))


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """The service folder as the installer lays it out (the zip lacks the uninstaller)."""
    machine = Machine(tmp_path_factory.mktemp("resources"))
    try:
        machine.preseed_ports()
        r = machine.install(Packages().installer)
        assert r.returncode == 0, r.output
        yield machine, {p.name: p.read_bytes() for p in machine.dest.iterdir() if p.is_file()}
    finally:
        machine.close()


@pytest.mark.parametrize("name", SHIPPED)
def test_every_program_and_library_carries_the_version_and_says_what_it_is(installed, name):
    kind, description = SHIPPED[name]
    info = pe_resources.version_info(installed[1][name])
    assert info is not None, f"{name} has no version resource"
    assert info["file"] == info["product"] == four_numbers(VERSION), info
    assert info["type"] == kind, info
    assert info["strings"] == {
        "CompanyName": "Quintar", "ProductName": "Quintar", "LegalCopyright": "Quintar",
        "FileDescription": description, "FileVersion": VERSION, "ProductVersion": VERSION,
        "InternalName": name.rsplit(".", 1)[0], "OriginalFilename": name}


def test_the_installer_and_the_uninstaller_carry_the_version(packages, installed):
    for data in (packages.installer.read_bytes(), installed[1]["uninstall-steps.exe"]):
        info = pe_resources.version_info(data)
        assert info["product"] == four_numbers(VERSION), info
        assert info["strings"]["ProductName"] == "Quintar" and info["strings"]["ProductVersion"] == VERSION, info


def test_our_icon_is_on_the_programs_the_installer_and_the_uninstaller(packages, installed):
    machine, files = installed
    ours = pe_resources.ico_images(ICON.read_bytes())
    assert len(ours) >= 4
    shown = {"setup": packages.installer.read_bytes(), **{n: files[n] for n in
             ("quintar.exe", "quintar-stop.exe", "uninstall.exe", "uninstall-steps.exe")}}
    for name, data in shown.items():
        assert pe_resources.icon_images(data) == ours, name
    # Apps & features shows the icon of the program its entry names.
    assert machine.reg_query(UNINSTALL_KEY)["DisplayIcon"] == ("REG_SZ", f'"{machine.dest_text}\\quintar.exe"')
    for name in ("vantor.dll", "quillet.dll", "RobotUsbWrapper.dll"):
        assert pe_resources.icon_images(files[name]) == [], name


@pytest.mark.parametrize("name", ["quintar.exe", "quintar-stop.exe", "uninstall.exe"])
def test_the_windowless_programs_open_no_console(installed, name):
    assert pe_resources.Pe(installed[1][name]).subsystem == PE_GUI
