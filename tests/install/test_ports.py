"""install.sh --port and --policy-port: the ports pinned in security.ini, where pages cannot
change them; a port of its own for each user of a shared machine; numbers that are no port
refused before anything is written."""
import os
import shutil
import socket
import stat
import tempfile
from pathlib import Path

import pytest

import quintar_fixture
from conftest import User
from other_user import can_switch_users, start_unprivileged_service
from quintar_fixture import assert_installed_with_pins, free_port, policy_answers


def test_port_pins_the_ports_the_service_listens_on_and_config_ini_is_not_used(package, user):
    configured = user.preseed_ports()
    preseeded = (user.dest / "config.ini").read_bytes()
    port, policy = free_port(), free_port()
    r = user.run(package.install, "--port", str(port), f"--policy-port={policy}")
    assert r.returncode == 0, r.output
    assert_installed_with_pins(r.stdout, user.dest, port, policy)
    assert (user.dest / "config.ini").read_bytes() == preseeded

    assert user.health(port)["service"] == "quintar"
    assert policy_answers(policy)
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", configured), timeout=5).close()
    log = (user.dest / "quintar.log").read_text()
    assert log.count(f"[Quintar] PORT={configured} of config.ini is not used: security.ini pins {port}") == 1
    assert log.count(f"[Security] PORT=0 of config.ini is not used: security.ini pins {policy}") == 1


def test_each_user_of_a_machine_gets_a_port_of_their_own(package, user, tmp_path):
    """Without --port both would take 6080, and the second would find the first answering."""
    other = User(tmp_path / "other")
    ports = {}
    for who in (user, other):
        ports[who] = free_port()
        r = who.run(package.install, "--port", str(ports[who]))
        assert r.returncode == 0, r.output
    for who in (user, other):
        assert who.health(ports[who])["service"] == "quintar"
        who.the_pid()
        # Each service's page reaches its own folder: the file it stores lands there.
        page = who.page(ports[who])
        page.send(39, b"mine.txt".ljust(256, b"\0") + str(who.root).encode())
        assert page.recv()[0] == 79
        page.close()
        assert (who.dest / "mine.txt").read_text() == str(who.root)


@pytest.mark.skipif(not can_switch_users(), reason="another user's service: root starts one as nobody")
def test_a_port_another_users_quintar_holds_ends_the_install_with_that_word(package, user):
    """The port is the machine's: where another user's Quintar answers it, this user's would
    serve nothing and its pages would reach the other user's service. The install says so and
    fails instead of reporting a Quintar that already answers."""
    root = Path(tempfile.mkdtemp(prefix="quintar-other-user-"))
    os.chmod(root, 0o755)
    other = None
    try:
        other = start_unprivileged_service(root)
        user.dest.mkdir(parents=True)
        quintar_fixture.write_ini(user.dest / "config.ini", {
            "Quintar": {"PORT": str(other.port), "WSS_PORT": str(free_port())}, "Security": {"PORT": "0"}})
        r = user.run(package.install)
        assert r.returncode == 1, r.output
        assert (f"installed, but not started: port {other.port} is taken by the Quintar of another user of this "
                "machine: this user's Quintar cannot serve there, and this user's pages would reach the other user's "
                "service. Give this user a port of their own: run the installer again with --port N") in r.stderr, r.output
        assert "already answers" not in r.stdout
        assert user.pids() == []
        assert other.proc.poll() is None
    finally:
        if other:
            other.stop()
        shutil.rmtree(root)


def test_an_upgrade_with_port_replaces_the_pins_and_keeps_the_rest_of_security_ini(package, user):
    first = free_port()
    assert user.run(package.install, "--port", str(first)).returncode == 0
    security = user.dest / "security.ini"
    with open(security, "a") as f:
        f.write("; edited by the user\n")
    os.chmod(security, 0o600)
    before = security.read_text().splitlines()

    second = free_port()
    r = user.run(package.install, "--port", str(second))
    assert r.returncode == 0, r.output
    assert_installed_with_pins(r.stdout, user.dest, second)
    after = security.read_text().splitlines()
    assert [line for line in after if not line.startswith(("PORT=", "WSS_PORT="))] == \
        [line for line in before if not line.startswith(("PORT=", "WSS_PORT="))]
    assert stat.S_IMODE(security.stat().st_mode) == 0o600
    assert user.health(second)["service"] == "quintar"

    # Without --port an upgrade leaves the pins alone.
    r = user.run(package.install)
    assert r.returncode == 0, r.output
    assert "pinned" not in r.stdout
    assert security.read_text().splitlines() == after
    assert user.health(second)["service"] == "quintar"


@pytest.mark.parametrize("args, why", [
    (["--port", "0"], '--port takes a port number from 1 to 65534, not "0"'),
    (["--port", "65535"], '--port takes a port number from 1 to 65534, not "65535"'),  # no room for WSS_PORT
    (["--port", "70000"], '--port takes a port number from 1 to 65534, not "70000"'),
    (["--port", "-1"], '--port takes a port number from 1 to 65534, not "-1"'),
    (["--port", "0x1F90"], '--port takes a port number from 1 to 65534, not "0x1F90"'),
    (["--port", "08080"], '--port takes a port number from 1 to 65534, not "08080"'),
    (["--port=8080 "], '--port takes a port number from 1 to 65534, not "8080 "'),
    (["--port", "8080\n[WebSocket]\nADDRESS=::"], "--port takes a port number from 1 to 65534"),
    (["--port="], '--port takes a port number from 1 to 65534, not ""'),
    (["--port"], "--port needs a value"),
    (["--policy-port", "65536"], '--policy-port takes a port number from 0 to 65535, not "65536"'),
    (["--port", "8080", "--policy-port", "8080"], "--policy-port 8080 is one of the WebSocket ports 8080 and 8081"),
    (["--port", "8080", "--policy-port", "8081"], "--policy-port 8081 is one of the WebSocket ports 8080 and 8081"),
])
def test_a_port_that_is_no_port_is_refused_before_anything_is_written(package, user, args, why):
    r = user.run(package.install, *args)
    assert r.returncode == 2, r.output
    assert f"install.sh: {why}" in r.stderr and "nothing was installed" in r.stderr, r.output
    assert not user.dest.exists() and not user.autostart.exists()
