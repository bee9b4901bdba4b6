"""The recording save dialog on a real X display (Xvfb), answered the way a user would:
xdotool finds the dialog, types a path and presses Return, or presses Escape.

On Windows it is Wine's GetSaveFileNameA dialog: paths are typed and logged as Windows spells
them (Z:\\...), its windows answer a key only after a few seconds, and its overwrite question
is the one window of the dialog type (Wine gives the dialog itself the normal type)."""
import os
import shutil
import struct
import subprocess
import time
from pathlib import Path

import pytest

import quintar_fixture
import xvfb
from quintar_fixture import LINUX, WINDOWS, text

if WINDOWS:
    import wine

TITLE = "Save As"

pytestmark = pytest.mark.skipif(not all(shutil.which(t) for t in ("Xvfb", "xdotool", "xprop")),
                                reason="needs Xvfb, xdotool and xprop")


def shown(path: Path) -> str:
    """A path as the dialog takes it and the service logs it."""
    return wine.dos_path(path) if WINDOWS else str(path)


def text_reply(code: int, s: str = "") -> bytes:
    body = text(s) if s else b""
    return struct.pack("<HBBI", code, 0, 0, len(body)) + body


class DialogDisplay(xvfb.Display):
    """Xvfb with the means to answer the save dialog."""

    def __init__(self):
        super().__init__("1280x1024x24")

    def xdotool(self, *args: str, timeout: float = 20) -> str:
        env = dict(os.environ, DISPLAY=self.name)
        done = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=timeout)
        assert done.returncode == 0, f"xdotool {args}: {done.stderr}"
        return done.stdout

    def visible_windows(self, name: str) -> list[str]:
        env = dict(os.environ, DISPLAY=self.name)
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env,
                              capture_output=True, text=True, timeout=10)
        return done.stdout.split()

    def dialog_windows(self) -> int:
        """How many dialog windows are showing (the save dialog, its overwrite question)."""
        env = dict(os.environ, DISPLAY=self.name)
        count = 0
        for wid in self.visible_windows(""):
            done = subprocess.run(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"], env=env,
                                  capture_output=True, text=True, timeout=10)
            count += "_NET_WM_WINDOW_TYPE_DIALOG" in done.stdout
        return count

    def wait_dialog(self) -> str:
        return self.xdotool("search", "--sync", "--onlyvisible", "--name", TITLE).split()[0]

    def question_open(self) -> bool:
        """Whether the question before replacing a file shows above the dialog."""
        return self.dialog_windows() == (1 if WINDOWS else 2)

    def type_path(self, path: Path) -> str:
        wid = self.wait_dialog()
        self.xdotool("windowfocus", "--sync", wid, "key", "--clearmodifiers", "ctrl+a",
                     "type", "--delay", "10", shown(path))
        return wid

    def press_return_until(self, done, tries: int = 4) -> None:
        """Presses Return until `done()` holds. The name entry's completion, still busy
        with the typed path, can take a Return for itself. (Wine's dialog takes seconds.)"""
        for _ in range(tries):
            time.sleep(0.3)
            self.xdotool("key", "Return")
            deadline = time.monotonic() + (15 if WINDOWS else 8)
            while time.monotonic() < deadline:
                if done():
                    return
                time.sleep(0.05)
        raise AssertionError("the dialog did not take the typed path")

    def choose(self, path: Path) -> None:
        """Types `path` into the open dialog and confirms it."""
        self.type_path(path)
        self.press_return_until(lambda: not self.visible_windows(TITLE))

    def cancel(self) -> None:
        wid = self.wait_dialog()
        self.xdotool("windowfocus", "--sync", wid, "key", "Escape")


# The display of this file (conftest's `display` fixture).
DISPLAY_CLASS = DialogDisplay


@pytest.fixture(scope="module")
def svc(tmp_path_factory, display):
    s = quintar_fixture.start_service(tmp_path_factory.mktemp("recdialog"), env={"DISPLAY": display.name})
    yield s
    s.stop()


@pytest.fixture
def out_dir(tmp_path):
    return tmp_path


def test_rec_start_with_a_file_then_stop(svc, display, out_dir):
    page = svc.page()
    target = out_dir / "take1.flv"
    page.send(8, text("Mic 1"))
    display.choose(target)
    page.expect_silence(0.5)
    svc.wait_log(f"CLive::RecStart, m_sFile={shown(target)}, m_sMic=Mic 1")
    page.send(9, flag=1)
    assert page.recv() == bytes.fromhex("00 11 01 00 00 00 00 00")
    page.send(9)
    assert page.recv() == bytes.fromhex("11 00 00 00 00 00 00 00")


def test_rec_start_twice_waits_for_the_earlier_worker(svc, display, out_dir):
    page = svc.page()
    for name in ("a.flv", "b.flv"):
        page.send(8)
        display.choose(out_dir / name)
        svc.wait_log(f"CLive::RecStart, m_sFile={shown(out_dir / name)}, m_sMic=\n")
    page.expect_silence(0.3)
    page.send(9)
    assert page.recv() == bytes.fromhex("11 00 00 00 00 00 00 00")


def test_rec_start_cancelled(svc, display):
    page, other = svc.page(), svc.page()
    page.send(8, text("Mic 1"), flag=1)
    display.cancel()
    reply = bytes.fromhex("00 34 01 00 00 00 00 00")
    assert page.recv() == reply
    assert other.recv() == reply
    page.send(8)
    display.cancel()
    assert page.recv() == bytes.fromhex("34 00 00 00 00 00 00 00")


def test_start_record_with_a_file_and_cancelled(svc, display, out_dir):
    page, other = svc.page(), svc.page()
    page.send(48, text("video=scr audio=mic"))
    display.choose(out_dir / "rec.flv")
    assert page.recv() == text_reply(98, "video=scr audio=mic")
    page.send(48)
    display.cancel()
    assert page.recv() == text_reply(52)
    page.send(48, text("2"))
    display.cancel()
    assert page.recv() == text_reply(52, "2")
    other.expect_silence(0.3)


def test_commands_wait_while_the_dialog_is_open(svc, display, out_dir):
    page, other = svc.page(), svc.page()
    page.send(48, text("1"))
    display.wait_dialog()
    other.send(49, text("queued"))
    other.expect_silence(0.5)
    display.choose(out_dir / "wait.flv")
    assert page.recv() == text_reply(98, "1")
    assert other.recv() == text_reply(99, "queued")


def test_existing_file_asks_before_replacing(svc, display, out_dir):
    page = svc.page()
    target = out_dir / "exists.flv"
    target.write_bytes(b"keep")
    page.send(48, text("video=cam"))
    display.type_path(target)
    # The overwrite question opens above the dialog and holds the answer back.
    display.press_return_until(display.question_open)
    page.expect_silence(0.5)
    display.press_return_until(lambda: not display.visible_windows(TITLE))
    assert page.recv() == text_reply(98, "video=cam")
    assert target.read_bytes() == b"keep"


@pytest.mark.skipif(WINDOWS, reason="Wine's dialog does not open a folder whose path passes MAX_PATH and stays "
                    "open (a name that passes it: test_added_extension_counts_towards_the_name_buffer[256-False])")
def test_path_longer_than_the_name_buffer_counts_as_no_choice(svc, display, out_dir):
    page = svc.page()
    folder = out_dir / ("d" * 120) / ("e" * 120)
    folder.mkdir(parents=True)
    target = folder / "long.flv"
    assert len(str(target)) >= 260
    page.send(48, text("video=doc"))
    display.choose(target)
    assert page.recv() == text_reply(52, "video=doc")


@pytest.mark.parametrize("typed,chosen", [
    ("take", "take.flv"),          # no extension: the selected filter's is added
    ("take.mp4", "take.mp4"),      # an extension of its own stays
    ("dir.d/take", "dir.d/take.flv"),  # a dot in a folder name is no extension
])
def test_name_typed_without_extension_gets_the_filters(svc, display, out_dir, typed, chosen):
    (out_dir / "dir.d").mkdir()
    page = svc.page()
    page.send(8, text("Mic 2"))
    display.choose(out_dir / typed)
    svc.wait_log(f"CLive::RecStart, m_sFile={shown(out_dir / chosen)}, m_sMic=Mic 2\n")
    assert not (out_dir / chosen).exists()
    page.send(9)
    assert page.recv() == bytes.fromhex("11 00 00 00 00 00 00 00")


def test_existing_file_is_asked_about_with_the_added_extension(svc, display, out_dir):
    page = svc.page()
    (out_dir / "old.flv").write_bytes(b"keep")
    # A second name with the same start keeps the name entry from completing "old" itself.
    (out_dir / "olden.txt").write_bytes(b"")
    page.send(8, text("Mic 3"))
    display.type_path(out_dir / "old")
    # The question about old.flv opens above the dialog and holds the answer back.
    display.press_return_until(display.question_open)
    page.expect_silence(0.5)
    display.press_return_until(lambda: not display.visible_windows(TITLE))
    svc.wait_log(f"CLive::RecStart, m_sFile={shown(out_dir / 'old.flv')}, m_sMic=Mic 3\n")
    assert (out_dir / "old.flv").read_bytes() == b"keep"
    page.send(9)
    assert page.recv() == bytes.fromhex("11 00 00 00 00 00 00 00")


@pytest.mark.parametrize("length,fits", [(255, True), (256, False)])
def test_added_extension_counts_towards_the_name_buffer(svc, display, out_dir, length, fits):
    page = svc.page()
    folder = out_dir / ("d" * 120)
    folder.mkdir()
    typed = folder / ("n" * (length - len(shown(folder)) - 1))
    assert len(shown(typed)) == length  # with ".flv": 259 characters fit, 260 do not
    page.send(8)
    display.choose(typed)
    if fits:
        svc.wait_log(f"CLive::RecStart, m_sFile={shown(typed)}.flv, m_sMic=\n")
        page.send(9)
        assert page.recv() == bytes.fromhex("11 00 00 00 00 00 00 00")
    else:
        assert page.recv() == bytes.fromhex("34 00 00 00 00 00 00 00")


@pytest.mark.skipif(LINUX, reason="GTK's dialog opens where the session started the service (the home folder); "
                    "Windows starts one in the system's folder")
def test_a_name_typed_alone_goes_into_the_users_videos_folder(svc, display):
    """The dialog opens in Videos, not in the service's current folder (the fixture starts it
    in Z:\\, a session's start in C:\\windows)."""
    profile = subprocess.run(svc.command("cmd.exe", "/c", "echo %USERPROFILE%"), env=svc.machine_env(),
                             capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL).stdout.strip()
    assert profile.lower().startswith("c:\\users\\"), profile
    page = svc.page()
    page.send(8, text("Mic 4"))
    wid = display.wait_dialog()
    display.xdotool("windowfocus", "--sync", wid, "key", "--clearmodifiers", "ctrl+a", "type", "--delay", "10",
                    "from-login")
    display.press_return_until(lambda: not display.visible_windows(TITLE))
    svc.wait_log(f"CLive::RecStart, m_sFile={profile}\\Videos\\from-login.flv, m_sMic=Mic 4\n")
    page.send(9)
    assert page.recv() == bytes.fromhex("11 00 00 00 00 00 00 00")
