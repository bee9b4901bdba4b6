"""The socket policy server over real TCP, beside the real service."""
import resource
import socket
import time
from pathlib import Path

import pytest

import quintar_fixture
from quintar_fixture import WINDOWS, free_port

REQUEST = b"<policy-file-request/>"
BUILT_IN = (b'<?xml version="1.0"?><!DOCTYPE cross-domain-policy SYSTEM "/xml/dtds/cross-domain-policy.dtd">'
            b'<cross-domain-policy> <allow-access-from domain="*" to-ports="*"/></cross-domain-policy>')
DIST_FILE = Path(__file__).resolve().parents[2] / "dist" / "crossdomain.xml"

# A policy file with CR LF line ends, longer than the 2040 bytes that are read of it.
CRLF_LINES = [b'<?xml version="1.0"?>', b"<cross-domain-policy>"] + \
    [b'  <allow-access-from domain="host%03d.example" to-ports="%d"/>' % (i, 5000 + i) for i in range(60)] + \
    [b"</cross-domain-policy>", b""]
CRLF_FILE = b"\r\n".join(CRLF_LINES)
CRLF_SENT = CRLF_FILE.replace(b"\r\n", b"\n")[:2040]

ADDRESS_IN_USE = (["Only one usage of each socket address (protocol/network address/port) is normally permitted",
                   "Unknown error (10048)"] if WINDOWS else ["Address already in use"])

LINUX_LIMITS = pytest.mark.skipif(WINDOWS, reason="descriptor limits (RLIMIT_NOFILE, /proc/PID/limits) are "
                                  "Linux's; Windows has no per-process limit to set or raise")

# The descriptor limit of the "reserve" service; the policy server leaves 64 of them (or an
# eighth, when more) to the rest of the service.
RESERVE_LIMIT = 200


@pytest.fixture(scope="module")
def servers(tmp_path_factory):
    """Every service of this file, started together to share the start-up delay."""
    held = socket.socket()
    held.bind(("0.0.0.0", 0))
    held.listen()
    taken = held.getsockname()[1]
    plain_port, wrapped_port, bounded_port, reserve_port = free_port(), free_port(), free_port(), free_port()
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    setups = {
        "built_in": dict(config={"Security": {"PORT": str(plain_port)}}),
        "crlf": dict(config={"Security": {"PORT": str(65536 + wrapped_port)}}, files={"crossdomain.xml": CRLF_FILE}),
        "off": dict(),  # the fixture writes [Security] PORT=0
        "taken": dict(config={"Security": {"PORT": str(taken)}}),
        # A small soft limit that the service raises; the bound comes from security.ini.
        "bounded": dict(config={"Security": {"PORT": str(bounded_port)}},
                        security={"Policy": {"MAX_CONNECTIONS": "20"}},
                        limits={resource.RLIMIT_NOFILE: (min(128, hard), hard)}),
        # A hard limit below the default bound: the descriptor reserve bounds the server.
        "reserve": dict(config={"Security": {"PORT": str(reserve_port)}},
                        limits={resource.RLIMIT_NOFILE: (RESERVE_LIMIT, RESERVE_LIMIT)}),
    }
    if WINDOWS:
        # No descriptor limits to set there: MAX_CONNECTIONS alone bounds the server. Each
        # service on a Wine machine of its own, whose sockets are then its own.
        del setups["bounded"]["limits"], setups["reserve"]
        for name, setup in setups.items():
            setup["group"] = name
    try:
        with quintar_fixture.started_together(tmp_path_factory.mktemp("policy"), setups) as started:
            started["built_in"].policy_port = plain_port
            started["crlf"].policy_port = wrapped_port
            started["taken"].policy_port = taken
            started["bounded"].policy_port = bounded_port
            if "reserve" in started:
                started["reserve"].policy_port = reserve_port
            yield started
    finally:
        held.close()


def connect(port):
    deadline = time.monotonic() + 5
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return s
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def recv_exactly(s, n, timeout=5.0):
    s.settimeout(timeout)
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise AssertionError(f"connection closed after {len(data)} bytes")
        data += chunk
    return data


def expect_nothing(s, seconds=0.5):
    s.settimeout(seconds)
    try:
        data = s.recv(4096)
    except socket.timeout:
        return
    raise AssertionError(f"unexpected {data!r}" if data else "connection closed")


def test_request_is_answered_on_every_read_and_the_connection_stays_open(servers):
    with connect(servers["built_in"].policy_port) as s:
        for _ in range(2):
            s.sendall(REQUEST)
            assert recv_exactly(s, len(BUILT_IN)) == BUILT_IN
        expect_nothing(s)  # no NUL, no close


@pytest.mark.parametrize("chunks", [
    [REQUEST + b"\0"],
    [REQUEST + REQUEST],
    [REQUEST[:11], REQUEST[11:]],
    [b"<policy-file-request/!"],
    [REQUEST.upper()],
], ids=["with NUL", "twice in one read", "split", "one byte off", "upper case"])
def test_anything_but_exactly_the_request_gets_no_answer(servers, chunks):
    with connect(servers["built_in"].policy_port) as s:
        for chunk in chunks:
            s.sendall(chunk)
            time.sleep(0.2)  # each chunk is read on its own
        expect_nothing(s)
        s.sendall(REQUEST)  # the connection is still served
        assert recv_exactly(s, len(BUILT_IN)) == BUILT_IN


def test_replies_to_a_client_that_does_not_read_stay_whole(servers):
    """Requests keep coming while earlier replies wait in full socket buffers."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)  # before the window is agreed
        s.connect(("127.0.0.1", servers["built_in"].policy_port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for _ in range(600):
            s.sendall(REQUEST)
            time.sleep(0.001)
        data = b""
        s.settimeout(2.0)
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
    assert data and len(data) % len(BUILT_IN) == 0
    assert data == BUILT_IN * (len(data) // len(BUILT_IN))


def test_file_is_read_in_text_mode_and_the_port_is_its_low_16_bits(servers):
    with connect(servers["crlf"].policy_port) as s:
        s.sendall(REQUEST)
        assert recv_exactly(s, len(CRLF_SENT)) == CRLF_SENT
        expect_nothing(s)
    assert servers["crlf"].policy_port in servers["crlf"].listening_ports()


def test_port_0_runs_no_policy_server(servers):
    svc = servers["off"]
    ports = svc.listening_ports()
    assert svc.port in ports and ports <= {svc.port, svc.wss_port}  # the secure port needs a certificate
    assert "ps_thread" not in svc.log()


def test_taken_port_is_logged_and_the_service_serves_pages(servers):
    svc = servers["taken"]
    line = f"ps_thread, cannot listen on port {svc.policy_port}: "
    log = svc.wait_log(line)
    reason = log[log.index(line) + len(line):].split("\n", 1)[0]
    # The system's own text for "address in use": Windows' (which Wine does not have and
    # gives by its number, WSAEADDRINUSE) or Linux's.
    assert reason.rstrip(".") in ADDRESS_IN_USE, reason
    page = svc.page()
    page.send(13)
    assert page.recv()[:2] == b"\x18\x00"
    assert svc.proc.poll() is None


def open_policy_connections(port, count):
    """Opens `count` connections one after another, each asking once: the answered ones stay
    open and are returned, with the number of those the server closed unanswered."""
    answered, closed = [], 0
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        try:
            s.sendall(REQUEST)
            reply = recv_exactly(s, len(BUILT_IN), timeout=10)
        except (AssertionError, ConnectionResetError, BrokenPipeError):  # closed unanswered
            s.close()
            closed += 1
            continue
        assert reply == BUILT_IN
        answered.append(s)
    return answered, closed


def served_once_a_slot_is_free(port, timeout=10.0):
    """A new connection that is answered, once the server has seen a client leave."""
    deadline = time.monotonic() + timeout
    while True:
        answered, _ = open_policy_connections(port, 1)
        if answered:
            return answered[0]
        if time.monotonic() > deadline:
            raise AssertionError("no connection served after a slot was freed")
        time.sleep(0.05)


@pytest.mark.parametrize("name, bound, flood", [
    ("bounded", 20, 60),
    # More connections than the service has descriptors.
    pytest.param("reserve", RESERVE_LIMIT - 64, RESERVE_LIMIT + 40, marks=LINUX_LIMITS),
], ids=["MAX_CONNECTIONS", "descriptor reserve"])
def test_a_flood_of_policy_connections_leaves_pages_served(servers, name, bound, flood):
    svc = servers[name]
    answered, closed = open_policy_connections(svc.policy_port, flood)
    try:
        assert (len(answered), closed) == (bound, flood - bound)
        pages = [svc.page() for _ in range(5)]
        for page in pages:
            page.send(13)
            assert page.recv()[:2] == b"\x18\x00"
        answered.pop().close()
        answered.append(served_once_a_slot_is_free(svc.policy_port))
        for s in answered[:3]:  # the earlier connections are still served
            s.sendall(REQUEST)
            assert recv_exactly(s, len(BUILT_IN)) == BUILT_IN
    finally:
        for s in answered:
            s.close()
    assert svc.proc.poll() is None


@LINUX_LIMITS
def test_the_descriptor_limit_is_raised_to_the_hard_limit(servers):
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    for name, limit in (("bounded", hard), ("reserve", RESERVE_LIMIT)):
        svc = servers[name]
        logged = svc.wait_log(f"quintar, descriptor limit {limit}\n")
        assert "[info]" in next(l for l in logged.splitlines() if l.endswith(f"quintar, descriptor limit {limit}"))
        line = next(l for l in Path(f"/proc/{svc.proc.pid}/limits").read_text().splitlines()
                    if l.startswith("Max open files"))
        assert line.split()[3:5] == [str(limit), str(limit)], line


def test_every_service_stops_cleanly(servers):
    for name, svc in list(servers.items()):
        assert svc.stop() == 0, name


def test_shipped_policy_file_is_the_built_in_document():
    assert DIST_FILE.read_bytes() == BUILT_IN
