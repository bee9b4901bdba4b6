"""A private Xvfb server for the desktop tests, on a free display number, and the means to
answer the service's questions about a site there (xdotool, the way a user would)."""
import os
import random
import re
import subprocess
import time


class Display:
    """An Xvfb server of its own; `name` is its DISPLAY value."""

    def __init__(self, size: str = "1920x1080x24"):
        for _ in range(50):
            n = random.randint(100, 999)
            if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
                continue
            proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", size, "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and proc.poll() is None:
                if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                    self.name, self.proc = f":{n}", proc
                    return
                time.sleep(0.02)
            proc.kill()
            proc.wait()
        raise RuntimeError("no Xvfb display could be started")

    def stop(self) -> None:
        self.proc.terminate()
        self.proc.wait()


class Questions:
    """The service's questions about sites on `display` (its DISPLAY value): windows titled
    "Quintar: ORIGIN", answered with their buttons' keys. `slow`: Wine's dialogs, which take a
    key only after a while."""

    KEYS = {"allow": "alt+a", "block": "alt+b"}

    def __init__(self, display: str, slow: bool = False):
        self.display = display
        self.slow = slow

    def xdotool(self, *args: str, timeout: float = 60) -> subprocess.CompletedProcess:
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                              text=True, timeout=timeout)

    def showing(self, origin: str = "") -> list[str]:
        """The windows of the questions showing now (about `origin`, or any)."""
        return self.xdotool("search", "--onlyvisible", "--name", "^Quintar: " + re.escape(origin)).stdout.split()

    def none_showing(self) -> bool:
        """Whether no question shows (a dialog answered a moment ago may take a while to go)."""
        deadline = time.monotonic() + (30 if self.slow else 10)
        while self.showing() and time.monotonic() < deadline:
            time.sleep(0.1)
        return not self.showing()

    def wait(self, origin: str) -> str:
        done = self.xdotool("search", "--sync", "--onlyvisible", "--name", f"^Quintar: {re.escape(origin)}$")
        assert done.returncode == 0, done.stderr
        return done.stdout.split()[0]

    def answer_one_of(self, origins: list[str], answer: str, log) -> str:
        """Presses the button of `answer` in one of the questions about `origins` showing at
        once, and returns the origin whose question took it. The key goes to the first one's
        window, but Wine's dialogs on one thread may pass it to the other one (the one its
        modal loop has active); the service's log says which answered."""
        window = self.wait(origins[0])
        word = {"allow": "allowed", "block": "blocked"}[answer]
        taken = {o: f"vantor::COriginPolicy::Answer, the user {word} pages of {o}" for o in origins}
        deadline = time.monotonic() + (60 if self.slow else 20)
        while True:
            text = log()
            answered = [o for o in origins if taken[o] in text]
            if answered:
                return answered[0]
            assert time.monotonic() < deadline, f"none of the questions about {origins} took an answer"
            self.xdotool("windowfocus", "--sync", window, "key", "--clearmodifiers", self.KEYS[answer])
            wait_until = time.monotonic() + (5 if self.slow else 2)
            while not any(taken[o] in log() for o in origins) and time.monotonic() < wait_until:
                time.sleep(0.05)

    def answer(self, origin: str, answer: str, log) -> None:
        """Presses the button of `answer` ("allow", "block") in the question about `origin`,
        again only while `log()` (the service's log) does not show it taken: a key sent after
        the window went would reach whichever window has the focus then."""
        window = self.wait(origin)
        word = {"allow": "allowed", "block": "blocked"}[answer]
        taken = f"vantor::COriginPolicy::Answer, the user {word} pages of {origin}"
        deadline = time.monotonic() + (60 if self.slow else 20)
        while taken not in log():
            assert time.monotonic() < deadline, f"the question about {origin} took no answer"
            if window not in self.showing(origin):
                continue
            # One command: no other window can take the focus between the two.
            self.xdotool("windowfocus", "--sync", window, "key", "--clearmodifiers", self.KEYS[answer])
            wait_until = time.monotonic() + (5 if self.slow else 2)
            while taken not in log() and time.monotonic() < wait_until:
                time.sleep(0.05)
