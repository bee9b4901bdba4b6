"""The installer's /PORT= and /POLICYPORT= under Wine: the ports pinned in security.ini, where
pages cannot change them; a port of its own for each user of a shared machine (two Wine
machines share this host's loopback as two users of one computer do); numbers that are no port
refused before anything is written."""
import socket

import pytest

from conftest import RUN_KEY, UNINSTALL_KEY, Machine, reply_code, stored
from quintar_fixture import assert_installed_with_pins, free_port, policy_answers


def test_port_pins_the_ports_the_service_listens_on_and_config_ini_is_not_used(packages, machine):
    configured = machine.preseed_ports()
    preseeded = (machine.dest / "config.ini").read_bytes()
    port, policy = free_port(), free_port()
    r = machine.install(packages.installer, f"/PORT={port}", f"/POLICYPORT={policy}")
    assert r.returncode == 0, r.output
    assert_installed_with_pins(r.stdout, machine.dest, port, policy)
    assert (machine.dest / "config.ini").read_bytes() == preseeded

    assert machine.health(port)["service"] == "quintar"
    assert policy_answers(policy, timeout=30)
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", configured), timeout=5).close()
    log = (machine.dest / "quintar.log").read_text(errors="replace")
    assert log.count(f"[Quintar] PORT={configured} of config.ini is not used: security.ini pins {port}") == 1
    assert log.count(f"[Security] PORT=0 of config.ini is not used: security.ini pins {policy}") == 1


def test_each_user_of_a_machine_gets_a_port_of_their_own(packages, machine, tmp_path):
    (tmp_path / "other").mkdir()
    other = Machine(tmp_path / "other")
    try:
        ports = {}
        for who in (machine, other):
            ports[who] = free_port()
            r = who.install(packages.installer, f"/PORT={ports[who]}")
            assert r.returncode == 0, r.output
        for who in (machine, other):
            assert who.health(ports[who])["service"] == "quintar"
            who.the_pid()
            # Each service's page reaches its own folder: the file it stores lands there.
            page = who.page(ports[who])
            page.send(39, stored("mine.txt", str(who.work).encode()))
            assert reply_code(page.recv(timeout=30)) == 79
            page.close()
            assert (who.dest / "mine.txt").read_text() == str(who.work)
    finally:
        other.close()


def test_an_upgrade_with_port_replaces_the_pins_and_keeps_the_rest_of_security_ini(packages, machine):
    first = free_port()
    assert machine.install(packages.installer, f"/PORT={first}").returncode == 0
    security = machine.dest / "security.ini"
    with open(security, "ab") as f:
        f.write(b"; edited by the user\r\n")
    pinned = ("PORT=", "WSS_PORT=")
    before = [line for line in security.read_bytes().decode().splitlines() if line and not line.startswith(pinned)]

    second = free_port()
    r = machine.install(packages.installer, f"/PORT={second}")
    assert r.returncode == 0, r.output
    assert_installed_with_pins(r.stdout, machine.dest, second)
    after = security.read_bytes()
    assert [line for line in after.decode().splitlines() if line and not line.startswith(pinned)] == before
    assert machine.health(second)["service"] == "quintar"

    # Without /PORT= an upgrade leaves the pins alone.
    r = machine.install(packages.installer)
    assert r.returncode == 0, r.output
    assert "pinned" not in r.stdout
    assert security.read_bytes() == after
    assert machine.health(second)["service"] == "quintar"


@pytest.mark.parametrize("options, why", [
    (["/PORT=0"], '/PORT= takes a port number from 1 to 65534, not "0"'),
    (["/PORT=65535"], '/PORT= takes a port number from 1 to 65534, not "65535"'),  # no room for WSS_PORT
    (["/PORT=70000"], '/PORT= takes a port number from 1 to 65534, not "70000"'),
    (["/PORT=-1"], '/PORT= takes a port number from 1 to 65534, not "-1"'),
    (["/PORT=0x1F90"], '/PORT= takes a port number from 1 to 65534, not "0x1F90"'),
    (["/PORT=08080"], '/PORT= takes a port number from 1 to 65534, not "08080"'),
    (["/PORT=8080 "], '/PORT= takes a port number from 1 to 65534, not "8080 "'),
    (["/PORT=8080abc"], '/PORT= takes a port number from 1 to 65534, not "8080abc"'),
    (["/PORT="], '/PORT= takes a port number from 1 to 65534, not ""'),
    (["/POLICYPORT=65536"], '/POLICYPORT= takes a port number from 0 to 65535, not "65536"'),
    (["/PORT=8080", "/POLICYPORT=8080"], "/POLICYPORT=8080 is one of the WebSocket ports 8080 and 8081"),
    (["/PORT=8080", "/POLICYPORT=8081"], "/POLICYPORT=8081 is one of the WebSocket ports 8080 and 8081"),
])
def test_a_port_that_is_no_port_is_refused_before_anything_is_written(packages, machine, options, why):
    r = machine.install(packages.installer, *options)
    assert r.returncode == 2, r.output
    assert f"{why}; nothing was installed." in r.stdout, r.output
    assert not machine.dest.exists()
    assert "Quintar" not in (machine.reg_query(RUN_KEY) or {})
    assert machine.reg_query(UNINSTALL_KEY) is None


def test_a_port_another_program_holds_is_named_at_once_and_nothing_waits_for_it(packages, machine):
    """The service would run there serving nothing: the installer says who holds the port and
    starts none (exit 1: installed, not started)."""
    port = free_port()
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", port))
        holder.listen()
        r = machine.install(packages.installer, f"/PORT={port}")
    assert r.returncode == 1, r.output
    assert f"port {port} is used by another program, so Quintar cannot serve there; not starting it" in r.stdout, \
        r.output
    assert "waiting for Quintar to answer" not in r.stdout, r.output
    assert machine.pids() == []
    assert (machine.dest / "quintar.exe").exists() and "Quintar" in machine.reg_query(RUN_KEY)
