"""Where the service listens: a page's [Security] PORT never takes the WebSocket server's port,
and the ports pinned in security.ini win over config.ini, which pages may change."""
import ssl

import pytest
import websocket

import quintar_fixture
from quintar_fixture import WINDOWS, free_port, text

REFUSED = "quintar, the policy server is not started: its port {port} is the WebSocket server's [Quintar] {key}"
OVERRIDDEN = "quintar, [{section}] {key}={value} of config.ini is not used: security.ini pins {pin}"


def set_config(page, request):
    """Command 55, answered twice with 115 as every parsed write is."""
    page.send(55, text(request))
    assert [page.recv()[0], page.recv()[0]] == [115, 115]


def answers(svc):
    """A new page on the plain port gets its version query answered."""
    page = svc.page()
    page.send(13)
    assert page.recv()[0] == 24
    page.close()


def lines_of_this_run(svc, wanted):
    """(level, text) of this run's log lines that equal `wanted`."""
    return [(level, line) for level, _, line in svc.log_lines(svc.log_start) if line == wanted]


def restart_all(services):
    for svc in services.values():
        svc.stop()
    for svc in services.values():
        svc.start(wait=False)
    for svc in services.values():
        svc.wait_listening()


# A page's [Security] PORT naming a port of the WebSocket server: the policy server would take
# it during the WebSocket server's start delay, and no page would reach the service again.
HOSTILE = {
    "PORT": lambda svc: (svc.port, "PORT"),
    "WSS_PORT, served": lambda svc: (svc.wss_port, "WSS_PORT"),
    "PORT in its low 16 bits": lambda svc: (65536 + svc.port, "PORT"),
    "the pinned PORT": lambda svc: (svc.port, "PORT"),
}


@pytest.fixture(scope="module")
def hostile(tmp_path_factory):
    root = tmp_path_factory.mktemp("hostile")
    setups = {name: {} for name in HOSTILE}
    setups["WSS_PORT, served"]["security"] = quintar_fixture.wss_certificate(root / "tls")
    setups["the pinned PORT"]["security"] = {"Quintar": {"PORT": str(free_port())}}
    if WINDOWS:
        for i, setup in enumerate(setups.values()):
            setup["group"] = f"ports-{i}"  # a machine each, whose sockets are then its own
    with quintar_fixture.started_together(root, setups) as started:
        for name, svc in started.items():
            port, _ = HOSTILE[name](svc)
            page = svc.page()
            set_config(page, f"Security.PORT={port}")
            page.close()
        restart_all(started)
        yield started


@pytest.mark.parametrize("name", list(HOSTILE))
def test_a_policy_port_on_the_websocket_servers_port_is_refused_at_the_next_start(hostile, name):
    svc = hostile[name]
    port, key = HOSTILE[name](svc)
    answers(svc)
    if name == "WSS_PORT, served":
        ws = websocket.create_connection(f"wss://127.0.0.1:{svc.wss_port}/", timeout=quintar_fixture.REPLY_TIMEOUT,
                                         sslopt={"cert_reqs": ssl.CERT_NONE})
        ws.send_binary(quintar_fixture.msg(13))
        assert ws.recv()[0] == 24
        ws.close()
    refused = REFUSED.format(port=port % 65536, key=key)
    assert lines_of_this_run(svc, refused) == [("error", refused)]
    assert "ps_thread" not in "".join(line for _, _, line in svc.log_lines(svc.log_start))
    served = {svc.port, svc.wss_port} if name == "WSS_PORT, served" else {svc.port}
    assert svc.listening_ports() == served
    assert svc.stop() == 0


@pytest.fixture(scope="module")
def pinned(tmp_path_factory):
    """Pins for every listen port in security.ini; config.ini, the pages' file, names others."""
    pins = {"Quintar": {"PORT": str(free_port()), "WSS_PORT": str(free_port())},
            "Security": {"PORT": str(free_port())}}
    svc = quintar_fixture.start_service(tmp_path_factory.mktemp("pinned"), security=pins,
                                        config={"Security": {"PORT": str(free_port())}}, group="ports-pinned")
    svc.pins = pins
    svc.config_ports = config_ports(svc)
    yield svc
    svc.stop()


def config_ports(svc):
    """The listen ports config.ini holds, as the fixture wrote them: {(section, key): port}."""
    ini = quintar_fixture.read_ini(svc.folder / "config.ini")
    return {(section, key): int(value) for section in ("Quintar", "Security") for key, value in ini[section].items()}


def overridden_lines(svc):
    """This run's level and text of every "is not used" line, in order."""
    return [(level, line) for level, _, line in svc.log_lines(svc.log_start) if "of config.ini is not used" in line]


def expected_overrides(svc, config):
    return [("warning", OVERRIDDEN.format(section=section, key=key, value=config[section, key],
                                          pin=svc.pins[section][key]))
            for section, key in [("Quintar", "PORT"), ("Quintar", "WSS_PORT"), ("Security", "PORT")]]


def test_pinned_ports_win_over_config_ini_and_each_difference_is_logged_once(pinned):
    svc = pinned
    assert svc.port == int(svc.pins["Quintar"]["PORT"])  # the page's port is the pinned one
    answers(svc)
    # No certificate: wss is not served; the policy server is on its pinned port.
    assert svc.listening_ports() == {svc.port, int(svc.pins["Security"]["PORT"])}
    svc.wait_log("vantor::CServer::Run, ws listening on")
    assert overridden_lines(svc) == expected_overrides(svc, svc.config_ports)


def test_a_page_cannot_move_a_pinned_port(pinned):
    svc = pinned
    page = svc.page()
    moved = {("Quintar", "PORT"): free_port(), ("Quintar", "WSS_PORT"): free_port(),
             ("Security", "PORT"): svc.port}  # the hostile 55 as well
    for (section, key), value in moved.items():
        set_config(page, f"{section}.{key}={value}")
    page.close()
    svc.stop()
    svc.start()
    answers(svc)
    assert svc.listening_ports() == {svc.port, int(svc.pins["Security"]["PORT"])}
    assert overridden_lines(svc) == expected_overrides(svc, moved)
    assert not any("policy server is not started" in line for _, _, line in svc.log_lines(svc.log_start))
