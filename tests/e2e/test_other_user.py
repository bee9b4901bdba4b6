"""Never another user's program: loopback is shared by every user of the machine, so a
connection whose socket belongs to another user is refused on every port the WebSocket
library serves (ws, wss, GET /health, the web root) before any handshake, and logged with that
user's id; the policy port answers everyone. The same user's programs are served. The
other user is nobody, in a child that drops to it (root only); under Wine the Unix user decides,
as the prefix's programs all share one Windows user."""
import pytest

import quintar_fixture
from other_user import NOBODY, OtherUserPage, can_switch_users, run_as
from quintar_fixture import free_port, policy_answers

pytestmark = pytest.mark.skipif(not can_switch_users(), reason="needs root to run a client as another user")

REFUSED = f"refused: it belongs to another user of this machine (uid {NOBODY})"

# Each port's request as a small program: prints the HTTP status it got (0: none) or "open".
PROBES = {
    "ws": """
import websocket
try:
    websocket.create_connection("ws://127.0.0.1:{port}/", timeout=20).close(); print("open")
except websocket.WebSocketBadStatusException as e:
    print(e.status_code)
""",
    "wss": """
import ssl, websocket
try:
    websocket.create_connection("wss://127.0.0.1:{wss}/", timeout=20, sslopt={{"cert_reqs": ssl.CERT_NONE}}).close()
    print("open")
except websocket.WebSocketBadStatusException as e:
    print(e.status_code)
""",
    "health": """
import http.client
c = http.client.HTTPConnection("127.0.0.1", {port}, timeout=20); c.request("GET", "/health")
print(c.getresponse().status)
""",
    "secure health": """
import http.client, ssl
c = http.client.HTTPSConnection("127.0.0.1", {wss}, timeout=20, context=ssl._create_unverified_context())
c.request("GET", "/health"); print(c.getresponse().status)
""",
    "web root": """
import http.client
c = http.client.HTTPConnection("127.0.0.1", {port}, timeout=20); c.request("GET", "/")
print(c.getresponse().status)
""",
}


@pytest.fixture
def svc(services, tmp_path):
    policy = free_port()
    return services.start(config={"Security": {"PORT": str(policy)}},
                          files={"www/index.html": "<!doctype html><title>console</title>"},
                          security=quintar_fixture.wss_certificate(tmp_path / "tls"))


def status_of(svc, uid, probe) -> str:
    r = run_as(uid, PROBES[probe].format(port=svc.port, wss=svc.wss_port))
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


@pytest.mark.parametrize("probe", list(PROBES))
def test_another_users_client_is_refused_on_every_port(svc, probe):
    before = svc.log_size()
    assert status_of(svc, NOBODY, probe) == "403"
    refusals = [t for _, _, t in svc.log_lines(before) if "vantor::CListener::OnAccept, connection from" in t]
    # On a busy machine the line of the fixture's own port probe may come this late: its
    # socket has closed by the time it is looked up, and it is refused for that.
    assert any(REFUSED in t for t in refusals), refusals
    assert all(REFUSED in t or "its socket has closed" in t for t in refusals), refusals
    # The refused connection never became a WebSocket.
    assert "opened from" not in svc.log()[before:]


def test_the_same_users_client_goes_through_on_every_port(svc):
    for probe in PROBES:
        assert status_of(svc, 0, probe) == ("open" if probe in ("ws", "wss") else "200"), probe
    assert "refused: it belongs to another user" not in svc.log()


def test_the_policy_port_answers_every_user(svc):
    port = int(quintar_fixture.read_ini(svc.folder / "config.ini")["Security"]["PORT"])
    r = run_as(NOBODY, f"""
import socket
s = socket.create_connection(("127.0.0.1", {port}), timeout=20); s.sendall(b"<policy-file-request/>")
print(s.recv(4096)[:5])
""")
    assert r.stdout.strip() == "b'<?xml'", r.stderr
    assert policy_answers(port)


def test_a_page_of_another_user_gets_nothing_and_the_users_own_page_goes_on(svc):
    own = svc.page()
    other = OtherUserPage(NOBODY, svc.url)
    try:
        assert other.status == 403
        own.send(13)
        assert own.recv()[:2] == b"\x18\x00"
    finally:
        other.close()
