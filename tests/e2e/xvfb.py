"""A private Xvfb server for the desktop tests, on a free display number."""
import os
import random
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
