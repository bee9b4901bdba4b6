"""A first install from the package: where everything goes, the service started at once,
the autostart entry, the deploying site's origins, and no second service on a taken port."""
import platform
import subprocess
import threading

import pytest
import websocket

import quintar_fixture
import xvfb
from conftest import DEFAULT_FILES, PROGRAM_FILES, archive, desktop_entry

ORIGINS = "https://app.example, https://other.example"


def session_of(pid: int) -> int:
    return int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[3])


def environment_of(pid: int) -> dict[str, str]:
    raw = open(f"/proc/{pid}/environ", "rb").read().split(b"\0")
    return dict(item.decode().split("=", 1) for item in raw if b"=" in item)


def test_the_package_is_named_after_the_version_and_the_machine(package):
    version = subprocess.run([str(package.folder / "quintar"), "--version"], capture_output=True, text=True,
                             timeout=30)
    assert version.returncode == 0 and version.stdout.startswith("quintar "), version
    number = version.stdout.split()[1]
    assert archive().name == f"quintar-{number}-linux-{platform.machine()}.tar.gz"
    assert {p.name for p in package.top.iterdir()} == {"install.sh", "uninstall.sh", "quintar.service", "quintar"}
    assert {p.name for p in package.folder.iterdir()} == set(DEFAULT_FILES + PROGRAM_FILES)


@pytest.fixture
def display():
    d = xvfb.Display()
    yield d
    d.stop()


def test_install_puts_the_folder_and_the_autostart_entry_in_place_and_starts_it(package, user, display):
    port = user.preseed_ports()
    preseeded = (user.dest / "config.ini").read_bytes()
    user.env["DISPLAY"] = display.name
    r = user.run(package.install, "--allowed-origins", ORIGINS)
    assert r.returncode == 0, r.output
    assert f"installed {package.top.name.split('-')[1]} in {user.dest}" in r.stdout, r.output

    dest = user.dest
    for name in PROGRAM_FILES:
        assert (dest / name).exists(), name
    assert {p.name for p in (dest / "www").iterdir()} == {p.name for p in (package.folder / "www").iterdir()}
    # The defaults are copied where none was; the administrator's config.ini stays.
    assert (dest / "config.ini").read_bytes() == preseeded
    for name in ["quintar.ini", "crossdomain.xml", "robotpen.scenario"]:
        assert (dest / name).read_bytes() == (package.folder / name).read_bytes(), name
    # security.ini is the default with the site's origins.
    default = (package.folder / "security.ini").read_text().splitlines()
    written = (dest / "security.ini").read_text().splitlines()
    assert [line for line in written if line.startswith("ALLOWED_ORIGINS=")] == [f"ALLOWED_ORIGINS={ORIGINS}"]
    assert [line for line in written if not line.startswith("ALLOWED_ORIGINS=")] == \
        [line for line in default if not line.startswith("ALLOWED_ORIGINS=")]

    entry = desktop_entry(user.autostart)
    assert entry["Type"] == "Application"
    assert entry["Exec"] == str(dest / "quintar")
    assert entry["NoDisplay"] == "true" and entry["X-GNOME-Autostart-enabled"] == "true"
    assert "Hidden" not in entry
    # The systemd unit is a copy in the user's unit folder, with the installed path, left
    # for the user to enable; none is in the service folder, where a page's file could be.
    unit = user.unit.read_text().splitlines()
    assert f"ExecStart={dest / 'quintar'}" in unit and "Restart=on-failure" in unit
    assert not user.unit.is_symlink()
    assert [p.name for p in user.units.iterdir()] == ["quintar.service"]
    assert not (dest / "quintar.service").exists()
    assert f"the systemd user unit, not enabled: {user.unit}" in r.stdout, r.output

    # Started at once: the installed program answers, in a session of its own, with the
    # installer's display.
    version = user.health(port)["version"]
    pid = user.the_pid()
    assert session_of(pid) == pid
    assert environment_of(pid).get("DISPLAY") == display.name
    asked = subprocess.run([str(dest / "quintar"), "--version"], capture_output=True, text=True, timeout=30)
    assert (asked.returncode, asked.stdout) == (0, f"quintar {version}\n")
    assert user.pids() == [pid], "--version starts no service"

    # The site's pages connect without a question; another site's are asked about on the
    # desktop, as the README says, and the user blocks them here.
    page = user.page(port, origin="https://other.example")
    page.send(13)
    assert page.recv()[0] == 24
    page.close()
    refused = {}

    def elsewhere():
        try:
            user.page(port, origin="https://elsewhere.example", timeout=90).close()
        except websocket.WebSocketBadStatusException as e:
            refused["status"] = e.status_code

    waiting = threading.Thread(target=elsewhere)
    waiting.start()
    xvfb.Questions(display.name).answer("https://elsewhere.example", "block",
                                        lambda: (dest / "quintar.log").read_text(errors="replace"))
    waiting.join(90)
    assert refused == {"status": 403}
    assert quintar_fixture.read_ini(dest / "security.ini")["Origins"] == {"BLOCKED": "https://elsewhere.example"}


def test_allowed_origins_star_lets_every_site_in_without_a_question(package, user):
    port = user.preseed_ports()
    r = user.run(package.install, "--allowed-origins", "*")
    assert r.returncode == 0, r.output
    assert "pages of every site may connect, without a question" in r.stdout, r.output
    assert quintar_fixture.read_ini(user.dest / "security.ini")["WebSocket"]["ALLOWED_ORIGINS"] == "*"
    for origin in ("https://any.example", "http://localhost:8080"):
        page = user.page(port, origin=origin)
        page.send(13)
        assert page.recv()[0] == 24
        page.close()
    assert "asking the user" not in (user.dest / "quintar.log").read_text()


@pytest.mark.parametrize("args, why", [
    (["--allowed-origins", ""], "--allowed-origins needs at least one origin"),
    (["--allowed-origins", "https://app.example\n[WebSocket]\nADDRESS=::"],
     "--allowed-origins must not hold control characters"),
    (["--allowed-origins"], "--allowed-origins needs a value"),
    (["--stop-timeout", "soon"], "--stop-timeout takes whole seconds"),
    # A misspelt option, one of no meaning, and the uninstaller's: none may pass unnoticed.
    (["--allowed-origin", "https://school.example"], "unknown option: --allowed-origin"),
    (["--bogus"], "unknown option: --bogus"),
    (["--purge"], "unknown option: --purge"),
])
def test_options_that_cannot_be_followed_are_refused_before_anything_is_written(package, user, args, why):
    r = user.run(package.install, *args)
    assert r.returncode == 2, r.output
    assert f"install.sh: {why}; nothing was installed" in r.stderr, r.output
    assert not user.dest.exists() and not user.autostart.exists()


def test_install_starts_no_second_service_where_one_already_answers(package, user, tmp_path):
    """A service already answers on the configured port (here one run from a build folder):
    the installed one is not started beside it."""
    other = quintar_fixture.start_service(tmp_path / "other")
    try:
        user.dest.mkdir(parents=True)
        quintar_fixture.write_ini(user.dest / "config.ini", {
            "Quintar": {"PORT": str(other.port), "WSS_PORT": str(other.wss_port)}, "Security": {"PORT": "0"}})
        r = user.run(package.install)
        assert r.returncode == 0, r.output
        assert f"already answers on port {other.port}; not starting another" in r.stdout, r.output
        assert user.pids() == []
        assert (user.dest / "quintar").exists() and user.autostart.exists()
        assert other.proc.poll() is None
        assert user.health(other.port)["service"] == "quintar"
    finally:
        assert other.stop() == 0


def exec_arguments(value: str) -> list[str]:
    """An Exec value as a desktop environment splits it: string escapes, then quoting."""
    unescaped = value.replace("\\\\", "\0").replace("\\s", " ").replace("\\n", "\n").replace("\0", "\\")
    args, current, quoted, i = [], "", False, 0
    while i < len(unescaped):
        c = unescaped[i]
        if quoted and c == "\\" and i + 1 < len(unescaped):
            current += unescaped[i + 1]
            i += 2
            continue
        if c == '"':
            quoted = not quoted
        elif c == " " and not quoted:
            args.append(current)
            current = ""
        else:
            current += c
        i += 1
    return args + [current]


def test_a_folder_name_with_blanks_and_quotes_is_quoted_where_it_is_started_from(package, user, tmp_path):
    user.data = tmp_path / 'my "data" $HOME'
    user.env["XDG_DATA_HOME"] = str(user.data)
    user.preseed_ports()
    r = user.run(package.install)
    assert r.returncode == 0, r.output
    assert user.pids() != []
    installed = str(user.dest / "quintar")
    assert exec_arguments(desktop_entry(user.autostart)["Exec"]) == [installed]
    unit = [line for line in user.unit.read_text().splitlines() if line.startswith("ExecStart=")]
    assert unit == ['ExecStart="' + installed.replace("\\", "\\\\").replace('"', '\\"') + '"']
