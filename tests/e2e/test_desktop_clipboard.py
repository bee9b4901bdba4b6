"""The clipboard picture (commands 36 and 37) on a real X display (Xvfb) whose CLIPBOARD is
owned by xclip, as a user's screenshot tool would own it."""
import io
import os
import shutil
import signal
import struct
import subprocess
import time

import pytest
from PIL import Image

import quintar_fixture
from xvfb import Display
from quintar_fixture import text

pytestmark = pytest.mark.skipif(not (shutil.which("Xvfb") and shutil.which("xclip")),
                                reason="needs Xvfb and xclip")

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Owner:
    """xclip owning the CLIPBOARD with one target, in the foreground so the test controls it.

    On Windows the clipboard's picture is a DIB, and Wine's X11 clipboard gives a DIB for an
    image/bmp owner only (not for image/png): a PNG picture is offered there as that BMP."""

    def __init__(self, display: Display, folder, data: bytes, target: str):
        if quintar_fixture.WINDOWS and target == "image/png":
            data, target = encoded(Image.open(io.BytesIO(data)), "BMP"), "image/bmp"
        self.env = dict(os.environ, DISPLAY=display.name)
        path = folder / f"clip-{time.monotonic_ns()}"
        path.write_bytes(data)
        self.proc = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", str(path)],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30  # xclip starts slowly on a loaded machine
        while target not in self.targets():
            assert time.monotonic() < deadline, f"xclip did not take the clipboard with {target}"
            time.sleep(0.02)

    def targets(self) -> str:
        done = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], env=self.env,
                              capture_output=True, timeout=30)
        return done.stdout.decode(errors="replace")

    def stop(self):
        self.proc.send_signal(signal.SIGCONT)
        self.proc.kill()
        self.proc.wait()


def picture(width: int, height: int, mode: str = "RGB", noise: bool = False) -> Image.Image:
    if noise:
        return Image.frombytes(mode, (width, height), os.urandom(width * height * len(mode)))
    im = Image.new(mode, (width, height))
    im.putdata([((x * 7) % 256, (y * 3) % 256, (x + y) % 256) + ((255,) if mode == "RGBA" else ())
                for y in range(height) for x in range(width)])
    return im


def encoded(im: Image.Image, fmt: str) -> bytes:
    out = io.BytesIO()
    im.save(out, fmt)
    return out.getvalue()


def parse_75(reply: bytes, flag: int = 0):
    order = ">" if flag == 1 else "<"
    code, byte2, byte3, length, index, n = struct.unpack(order + "HBBIII", reply[:16])
    assert (code, byte2, byte3) == (75, flag, 0)
    assert length == n + 8 == len(reply) - 8
    return index, reply[16:]


@pytest.fixture(scope="module")
def clipboard_services(tmp_path_factory, display):
    """A service on the display and one without a display, both to exit cleanly."""
    root = tmp_path_factory.mktemp("clipboard")
    # GTK 3 keeps one byte of every INCR transfer (a copy made with g_memdup that is never
    # freed); a sanitizer build must not count that against the service. Full unwinding lets
    # the suppression see the frame inside GLib.
    suppressions = root / "lsan.supp"
    suppressions.write_text("leak:g_memdup\n")
    env = {"DISPLAY": display.name, "LSAN_OPTIONS": f"suppressions={suppressions}:fast_unwind_on_malloc=0",
           # No accessibility bus exists here; GTK's bridge to it would only fail (and leak).
           "NO_AT_BRIDGE": "1"}
    setups = {"x": dict(env=env), "nox": dict(env={"DISPLAY": ""})}
    with quintar_fixture.started_together(root, setups, clean_exit=True) as started:
        yield started["x"], started["nox"]


@pytest.fixture(scope="module")
def svc(clipboard_services):
    return clipboard_services[0]


@pytest.fixture
def owner(display, tmp_path):
    owners = []

    def take(data: bytes, target: str) -> Owner:
        o = Owner(display, tmp_path, data, target)
        owners.append(o)
        return o

    yield take
    for o in owners:
        o.stop()


SOURCE = picture(64, 48)

# request text -> reply code and, for 75, the format index
GET_CASES = [
    (text("image"), 0),
    (b"image", 0),
    (text("image jpg"), 0),
    (text("image png"), 1),
    (text("image gif"), 0),
    (text("image  png"), 1),
    (text("image "), 0),
    (text(" image png"), 1),
    (text("image png jpg"), 1),
    (b"image\0png", 0),
    (text("image PNG"), 0),
    (text("Image png"), None),
    (text("IMAGE"), None),
    (text("png image"), None),
    (text(""), None),
    (b"", None),
]


@pytest.mark.parametrize("payload,index", GET_CASES, ids=[repr(p) for p, _ in GET_CASES])
def test_get_request_texts(svc, owner, payload, index):
    owner(encoded(SOURCE, "PNG"), "image/png")
    page = svc.page()
    page.send(37, payload)
    reply = page.recv()
    if index is None:
        assert reply == bytes.fromhex("4c 00 00 00 00 00 00 00")
        return
    got_index, data = parse_75(reply)
    assert got_index == index
    assert data.startswith(PNG_SIGNATURE if index == 1 else b"\xff\xd8\xff")
    im = Image.open(io.BytesIO(data))
    assert im.size == SOURCE.size
    assert im.format == ("PNG" if index == 1 else "JPEG")
    if index == 1:
        assert im.mode == "RGB" and im.tobytes() == SOURCE.tobytes()


QUERY_CASES = [
    (text("image"), 73),
    (b"image", 73),
    (b"image\0png", 73),
    (text("image png"), 74),
    (text("image "), 74),
    (text("Image"), 74),
    (b"", 74),
]


@pytest.mark.parametrize("payload,code", QUERY_CASES, ids=[repr(p) for p, _ in QUERY_CASES])
def test_query_request_texts(svc, owner, payload, code):
    owner(encoded(SOURCE, "PNG"), "image/png")
    page = svc.page()
    page.send(36, payload)
    assert page.recv() == bytes([code, 0, 0, 0, 0, 0, 0, 0])


def test_text_only_clipboard_has_no_picture(svc, owner):
    owner(b"just some text", "UTF8_STRING")
    page = svc.page()
    page.send(36, text("image"))
    assert page.recv() == bytes.fromhex("4a 00 00 00 00 00 00 00")
    page.send(37, text("image png"))
    assert page.recv() == bytes.fromhex("4c 00 00 00 00 00 00 00")


def test_bmp_owner_arrives_pixel_for_pixel(svc, owner):
    source = picture(33, 17, noise=True)
    owner(encoded(source, "BMP"), "image/bmp")
    page = svc.page()
    page.send(36, text("image"))
    assert page.recv()[:2] == b"\x49\x00"
    page.send(37, text("image png"))
    index, data = parse_75(page.recv())
    im = Image.open(io.BytesIO(data))
    assert (index, im.size, im.mode) == (1, (33, 17), "RGB")
    assert im.tobytes() == source.tobytes()


def test_full_screen_picture_arrives_at_its_size(svc, owner):
    # Noise makes the file several MiB, so xclip hands it over in INCR pieces.
    source = picture(1920, 1080, noise=True)
    owner(encoded(source, "PNG"), "image/png")
    page = svc.page()
    page.send(37, text("image png"))
    index, data = parse_75(page.recv(timeout=15))
    im = Image.open(io.BytesIO(data))
    assert (index, im.size, im.mode) == (1, (1920, 1080), "RGB")
    assert im.tobytes() == source.tobytes()
    page.send(37, text("image"))
    index, data = parse_75(page.recv(timeout=15))
    assert index == 0 and Image.open(io.BytesIO(data)).size == (1920, 1080)


def test_transparent_png_arrives_without_alpha(svc, owner):
    source = Image.new("RGBA", (40, 30), (10, 200, 30, 0))
    for x in range(20):
        for y in range(30):
            source.putpixel((x, y), (250, 20, 90, 128 if y % 2 else 255))
    owner(encoded(source, "PNG"), "image/png")
    page = svc.page()
    page.send(37, text("image png"))
    index, data = parse_75(page.recv())
    assert data[25] == 2  # IHDR colour type: RGB, no alpha
    im = Image.open(io.BytesIO(data))
    assert (index, im.mode, im.size) == (1, "RGB", (40, 30))
    rgb_only = bytes(b for i, b in enumerate(source.tobytes()) if i % 4 != 3)
    assert im.tobytes() == rgb_only


def test_replies_go_to_every_page_with_the_flag_bytes(svc, owner):
    owner(encoded(SOURCE, "PNG"), "image/png")
    asker, other = svc.page(), svc.page()
    asker.send(37, text("image png"), flag=1)
    first, second = asker.recv(), other.recv()
    assert first == second
    index, data = parse_75(first, flag=1)
    assert index == 1 and data.startswith(PNG_SIGNATURE)
    asker.send(36, text("image"), flag=1)
    assert asker.recv() == other.recv() == bytes.fromhex("00 49 00 00 00 00 00 00")
    asker.send(36, text("nothing"), flag=1)
    assert asker.recv() == other.recv() == bytes.fromhex("00 4a 00 00 00 00 00 00")
    asker.send(37, text("nothing"), flag=1)
    assert asker.recv() == other.recv() == bytes.fromhex("00 4c 00 00 00 00 00 00")


@pytest.mark.skipif(quintar_fixture.WINDOWS, reason="Wine's X11 clipboard may copy an X owner's picture as soon "
                    "as it takes the clipboard, so a stopped xclip can still have given it; the Windows clipboard "
                    "held by another program is ClipboardWin.AClipboardHeldByAnotherProgramGivesNone")
def test_owner_that_does_not_answer_gives_the_negative_reply(svc, owner):
    o = owner(encoded(SOURCE, "PNG"), "image/png")
    o.proc.send_signal(signal.SIGSTOP)
    page = svc.page()
    page.send(37, text("image png"))
    assert page.recv() == bytes.fromhex("4c 00 00 00 00 00 00 00")
    page.send(36, text("image"))
    assert page.recv() == bytes.fromhex("4a 00 00 00 00 00 00 00")
    # Meanwhile the service keeps answering other commands.
    page.send(54)
    assert page.recv() == bytes.fromhex("6d 00 00 00 02 00 00 00 30 00")
    o.proc.send_signal(signal.SIGCONT)
    deadline = time.monotonic() + 30
    while True:
        page.send(36, text("image"))
        if page.recv()[0] == 73:
            break
        assert time.monotonic() < deadline, "the clipboard never came back"
        time.sleep(0.2)


def test_without_a_display_every_request_fails(clipboard_services, owner):
    _, nox = clipboard_services
    owner(encoded(SOURCE, "PNG"), "image/png")
    page = nox.page()
    for _ in range(2):
        page.send(36, text("image"))
        assert page.recv(timeout=10) == bytes.fromhex("4a 00 00 00 00 00 00 00")
        page.send(37, text("image png"), flag=1)
        assert page.recv(timeout=10) == bytes.fromhex("00 4c 00 00 00 00 00 00")
    nox.wait_log("CLive::CBDGetProc, enter.")
    nox.wait_log("CLive::CBDQueryProc, enter.")
