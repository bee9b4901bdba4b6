"""GET /health of the real service: whether a page's origin may open the WebSocket."""
import http.client
import json

import pytest
import websocket

PLAIN_BODY = b'{"service":"quintar","version":"1.0.10"}'


def get_health(port: int, origin: str | None = None, method: str = "GET"):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    headers = {"Origin": origin} if origin is not None else {}
    conn.request(method, "/health", headers=headers)
    reply = conn.getresponse()
    body = reply.read()
    conn.close()
    return reply, body


def allowed_origins(origins: str) -> dict:
    """The origin list, in security.ini where the service reads it and in config.ini where it
    was read before."""
    section = {"WebSocket": {"ALLOWED_ORIGINS": origins}}
    return {"config": section, "security": section}


@pytest.mark.parametrize("origin, state", [
    ("http://app.example:8080", "allowed"),
    ("HTTP://APP.EXAMPLE:8080/", "allowed"),
    ("null", "allowed"),
    ("https://blocked.example", "blocked"),
    ("http://app.example:8081", "unknown"),   # its handshake would ask; no desktop here: refused
    ("http://localhost:8080", "unknown"),
    ("https://app.example/path", "refused"),  # nothing a user could be asked about
])
def test_health_tells_a_page_what_the_handshake_makes_of_its_origin(services, origin, state):
    s = services.start(config=allowed_origins("http://app.example:8080, null")["config"],
                       security={"WebSocket": {"ALLOWED_ORIGINS": "http://app.example:8080, null"},
                                 "Origins": {"BLOCKED": "https://blocked.example"}})
    reply, body = get_health(s.port, origin)
    assert reply.status == 200
    assert reply.getheader("Access-Control-Allow-Origin") == "*"
    assert json.loads(body) == {"service": "quintar", "version": "1.0.10", "originAllowed": state == "allowed",
                                "origin": state}
    # The handshake of the same origin agrees.
    if state == "allowed":
        websocket.create_connection(s.url, timeout=5, origin=origin).close()
    else:
        with pytest.raises(websocket.WebSocketBadStatusException) as e:
            websocket.create_connection(s.url, timeout=5, origin=origin)
        assert e.value.status_code == 403


def test_health_without_an_origin_is_unchanged(services):
    listed = services.start(**allowed_origins("http://app.example:8080"))
    anyone = services.start(**allowed_origins("*"))
    for s in (listed, anyone):
        reply, body = get_health(s.port)
        assert reply.status == 200
        assert body == PLAIN_BODY
        head, empty = get_health(s.port, method="HEAD")
        assert (head.status, empty, head.getheader("Content-Length")) == (200, b"", str(len(PLAIN_BODY)))
    # With "*" every origin may connect without a question, and is told so.
    _, body = get_health(anyone.port, "https://any.example")
    assert json.loads(body)["origin"] == "allowed"
    websocket.create_connection(anyone.url, timeout=5, origin="https://any.example").close()


def test_the_console_and_programs_connect_whatever_the_list_holds(services):
    """The service's own pages at / (the console) and requests without an Origin (local
    programs, the page client in Node) need no question, with a list of one other site too."""
    s = services.start(**allowed_origins("https://app.example"))
    for origin in (f"http://127.0.0.1:{s.port}", f"http://localhost:{s.port}", f"http://[::1]:{s.port}", None):
        websocket.create_connection(s.url, timeout=5, **({"origin": origin} if origin else {})).close()
        if origin:
            assert json.loads(get_health(s.port, origin)[1])["origin"] == "allowed"
    assert "asking the user" not in s.log()
    # Another port of this machine is another site: asked about (here: no desktop, refused).
    with pytest.raises(websocket.WebSocketBadStatusException) as e:
        websocket.create_connection(s.url, timeout=5, origin=f"http://127.0.0.1:{s.port + 1}")
    assert e.value.status_code == 403


def get(port: int, target: str):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    conn.request("GET", target)
    reply = conn.getresponse()
    body = reply.read()
    conn.close()
    return reply.status, body


def test_the_web_root_serves_its_files_and_nothing_beside_it(services):
    """www/ of the service folder over plain HTTP, on both systems' separators; names that
    climb out of it, or reach the folder's own files, are answered 404."""
    s = services.start(files={"www/index.html": "<p>console</p>", "www/lib/client.js": "export {};",
                              "secret.txt": "not for pages"})
    cases = [
        ("/", 200, b"<p>console</p>"),
        ("/index.html?v=2", 200, b"<p>console</p>"),
        ("/lib/client.js", 200, b"export {};"),
        ("/lib/", 404, None),              # no index.html there
        ("/missing.js", 404, None),
        ("/../secret.txt", 404, None),
        ("/%2e%2e/secret.txt", 404, None),
        ("/lib/..%2f..%2fsecret.txt", 404, None),
        ("/..%5csecret.txt", 404, None),   # a backslash is no separator of a name here
        ("/../config.ini", 404, None),
    ]
    for target, status, body in cases:
        got_status, got_body = get(s.port, target)
        assert got_status == status, target
        if body is not None:
            assert got_body == body, target
