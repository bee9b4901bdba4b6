"""The user asked once per site, on a real desktop (Xvfb): a page of an origin that is neither
allowed nor blocked in security.ini waits while the service's own dialog asks; xdotool
answers it the way a user would, found by its title ("Quintar: ORIGIN"), with the buttons'
keys. The answer is stored in [Origins] and holds across restarts; two sites at once get two
questions; without a display nobody is asked and the page is refused.

On Windows it is the task dialog under Wine, whose windows take a key only after a while:
the key is pressed again until the service has taken it."""
import http.client
import json
import shutil
import threading

import pytest
import websocket

import quintar_fixture
import xvfb
from quintar_fixture import WINDOWS

pytestmark = pytest.mark.skipif(not shutil.which("Xvfb") or not shutil.which("xdotool"),
                                reason="needs Xvfb and xdotool")

ASKING = "vantor::COriginPolicy::Decide, asking the user about pages of {}"


@pytest.fixture
def questions(display):
    return xvfb.Questions(display.name, slow=WINDOWS)


class Connecting:
    """A page of `origin` opening its WebSocket on a thread of its own: its handshake waits for
    the user. `result()` is "open" or the refusal's HTTP status."""

    def __init__(self, svc, origin: str):
        self.outcome = None
        self.thread = threading.Thread(target=self._connect, args=(svc.url, origin), daemon=True)
        self.thread.start()

    def _connect(self, url, origin):
        try:
            websocket.create_connection(url, timeout=120, origin=origin).close()
            self.outcome = "open"
        except websocket.WebSocketBadStatusException as e:
            self.outcome = e.status_code
        except Exception as e:  # noqa: BLE001 - the test shows what it was
            self.outcome = repr(e)

    def result(self):
        self.thread.join(150)
        return self.outcome


def connect(svc, origin: str):
    return Connecting(svc, origin).result()


def origin_state(svc, origin: str) -> str:
    c = http.client.HTTPConnection("127.0.0.1", svc.port, timeout=quintar_fixture.REPLY_TIMEOUT)
    c.request("GET", "/health", headers={"Origin": origin})
    return json.loads(c.getresponse().read())["origin"]


def origins_section(svc) -> dict[str, str]:
    return quintar_fixture.read_ini(svc.folder / "security.ini").get("Origins", {})


@pytest.fixture
def svc(services, display):
    return services.start(env={"DISPLAY": display.name})


def answer(questions, svc, origin: str, what: str) -> None:
    questions.answer(origin, what, svc.log)


def test_an_unknown_site_is_asked_once_and_allow_lets_it_in_now_and_later(svc, questions):
    origin = "https://app.example"
    first = Connecting(svc, origin)
    questions.wait(origin)
    second = Connecting(svc, origin)  # waits for the same question
    assert origin_state(svc, origin) == "pending"
    # Pages without an Origin (programs) are not held up meanwhile.
    program = svc.page()
    program.send(13)
    assert program.recv()[:2] == b"\x18\x00"
    assert first.outcome is None
    answer(questions, svc, origin, "allow")
    assert first.result() == "open"
    assert second.result() == "open"
    assert origins_section(svc) == {"ALLOWED": origin}
    # Its later connections go straight through.
    assert connect(svc, origin) == "open"
    assert origin_state(svc, origin) == "allowed"
    assert questions.none_showing()
    assert svc.log().count(ASKING.format(origin)) == 1


def test_block_refuses_the_site_and_is_remembered_across_restarts(svc, questions):
    origin = "https://evil.example:8443"
    page = Connecting(svc, origin)
    answer(questions, svc, origin, "block")
    assert page.result() == 403
    svc.wait_log(f'Origin "{origin}" is not allowed: the user blocked it')
    assert origins_section(svc) == {"BLOCKED": origin}
    svc.stop()
    svc.start()
    assert connect(svc, origin) == 403
    assert origin_state(svc, origin) == "blocked"
    assert questions.none_showing()
    assert svc.log().count(ASKING.format(origin)) == 1


def test_two_sites_asking_at_once_get_two_questions(svc, questions):
    a, b = "https://a.example", "http://b.example:8080"
    pages = {a: Connecting(svc, a), b: Connecting(svc, b)}
    questions.wait(a)
    questions.wait(b)
    assert len(questions.showing()) == 2
    blocked = questions.answer_one_of([b, a], "block", svc.log)
    allowed = a if blocked == b else b
    # Answering one question leaves the other one open, and it takes its own answer.
    assert questions.showing(allowed)
    answer(questions, svc, allowed, "allow")
    assert pages[allowed].result() == "open"
    assert pages[blocked].result() == 403
    assert origins_section(svc) == {"ALLOWED": allowed, "BLOCKED": blocked}


def test_a_question_left_unanswered_closes_itself_and_the_page_is_refused(services, display, questions):
    svc = services.start(env={"DISPLAY": display.name}, security={"Origins": {"ASK_SECONDS": "2"}})
    origin = "https://away.example"
    page = Connecting(svc, origin)
    questions.wait(origin)
    assert page.result() == 403
    svc.wait_log(f"vantor::COriginPolicy::Answer, the user did not answer about pages of {origin} within 2 s")
    assert questions.none_showing()
    assert origin_state(svc, origin) == "pending"  # not asked again for a minute
    assert connect(svc, origin) == 403
    assert svc.log().count(ASKING.format(origin)) == 1
    assert "Origins" not in quintar_fixture.read_ini(svc.folder / "security.ini") or \
        set(quintar_fixture.read_ini(svc.folder / "security.ini")["Origins"]) == {"ASK_SECONDS"}


def test_without_a_display_the_site_is_refused_and_logged_and_nobody_is_asked(services, questions):
    svc = services.start(env={"DISPLAY": ""})
    origin = "https://app.example"
    assert connect(svc, origin) == 403
    svc.wait_log(f"no desktop to ask the user about pages of {origin} on; refused")
    svc.wait_log(f'Origin "{origin}" is not allowed: there is no desktop to ask the user on')
    assert questions.none_showing()
    security = svc.folder / "security.ini"
    assert not security.exists() or "Origins" not in quintar_fixture.read_ini(security)
