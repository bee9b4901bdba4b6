"""Two instances stop together on one quintar-stop, and a third then starts normally.

Signalling the stop event reaches every instance of the user, so this runs inside its own
mount namespace with a private /dev/shm (see test_lifecycle.py), away from services that
other tests run at the same time.
"""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import quintar_fixture


def main() -> int:
    root = Path(tempfile.mkdtemp(prefix="quintar-stop-"))
    started = []
    try:
        return scenario(root, started)
    finally:
        for svc in started:
            svc.stop()
        shutil.rmtree(root, ignore_errors=True)


def scenario(root: Path, started: list) -> int:
    a = quintar_fixture.start_service(root / "a")
    started.append(a)
    b = quintar_fixture.start_service(root / "b")
    started.append(b)
    stop = subprocess.run([str(quintar_fixture.SERVICE_DIR / "quintar-stop")], env=a.env,
                          capture_output=True, text=True, timeout=10)
    assert stop.returncode == 0, stop.stderr
    assert a.proc.wait(15) == 0
    assert b.proc.wait(15) == 0
    c = quintar_fixture.start_service(root / "c")
    started.append(c)
    page = c.page()
    page.send(13)
    assert page.recv()[0] == 24
    assert c.proc.poll() is None
    assert c.stop() == 0
    none = subprocess.run([str(quintar_fixture.SERVICE_DIR / "quintar-stop")], env=a.env,
                          capture_output=True, text=True, timeout=10)
    assert none.returncode == 1 and "no Quintar instance is running" in none.stderr, none
    print("stop event scenario passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
