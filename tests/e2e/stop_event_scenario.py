"""Scenarios of the stop event, each in a mount namespace of its own.

Signalling the stop event reaches every instance of the user, and the event's folder is the
user's own (/run/user/<uid>, else /tmp/quintar-<uid>), so each scenario runs with private,
empty /tmp and /run/user (../install/private_tmp.py), away from the services that other
tests run at the same time:

    run("two_instances", "tmp")          # from a test: skips unless root with unshare

    unshare --mount --propagation private --pid --mount-proc --kill-child -- \
        python3 stop_event_scenario.py CASE PLACE

On Windows the event is the session's named event: two_instances_on_windows runs the first
scenario with quintar.exe and quintar-stop.exe on a Wine machine of their own (a prefix, whose
server is the session's namespace).
"""
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import quintar_fixture

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "install"))
import private_tmp  # noqa: E402

UID = os.geteuid()
RUNTIME_DIR = Path(f"/run/user/{UID}")
OWN_DIR = Path(f"/tmp/quintar-{UID}")
STOP_TOOL = str(quintar_fixture.SERVICE_DIR / "quintar-stop")
OTHER_USER = 65534
SCENARIO_ROOT = Path("/tmp/scenario")


def event_file_name(name: str = "###$$$stopquintar$$$###") -> str:
    """The event's file name: the readable characters of its name and their 64-bit FNV-1a."""
    h = 1469598103934665603
    for c in name.encode():
        h = ((h ^ c) * 1099511628211) % 2**64
    readable = "".join(c for c in name if c.isascii() and (c.isalnum() or c in "-_."))[:64]
    return f"quintar-event-{readable}-{h:016x}"


def run(case: str, place: str) -> None:
    """Runs one scenario in private mount and process namespaces; fails the calling test if
    it fails. Whatever happens to the scenario, its services end with it: they live in its
    process namespace, which ends when the scenario does (and it does when unshare does)."""
    import pytest
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("needs root for private /tmp and /run/user")
    here = os.path.dirname(os.path.abspath(__file__))
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", "--pid", "--mount-proc", "--kill-child",
                        "--", "/usr/bin/python3", "stop_event_scenario.py", case, place],
                       cwd=here, capture_output=True, text=True, timeout=300, env=dict(os.environ))
    assert r.returncode == 0, r.stdout + r.stderr


def mount(*args: str) -> None:
    subprocess.run(["mount", *args], check=True)


def make_dir(path: Path, mode: int, owner: int = UID) -> None:
    path.mkdir()
    os.chmod(path, mode)
    os.chown(path, owner, owner)


# Where the user's event may be placed, and what the service then says. Each entry: how to
# prepare /tmp and /run/user, then the folder holding the event, or None and the reason the
# service logs for refusing it.
def _tmp() -> None:
    pass


def _runtime() -> None:
    make_dir(RUNTIME_DIR, 0o700)


def _foreign_runtime() -> None:
    make_dir(RUNTIME_DIR, 0o700, OTHER_USER)


def _squatted_folder() -> None:
    make_dir(OWN_DIR, 0o700, OTHER_USER)


def _linked_folder() -> None:
    make_dir(Path("/tmp/elsewhere"), 0o700)
    OWN_DIR.symlink_to("/tmp/elsewhere")


def _squatted_event() -> None:
    make_dir(OWN_DIR, 0o700)
    squat = OWN_DIR / event_file_name()
    squat.write_bytes(bytes(64))
    os.chmod(squat, 0o666)
    os.chown(squat, OTHER_USER, OTHER_USER)


def _read_only() -> None:
    # The scenario's own folder stays writable; the rest of /tmp does not.
    mount("--bind", str(SCENARIO_ROOT), str(SCENARIO_ROOT))
    mount("-o", "remount,bind,ro", "/tmp")


PLACES = {
    "tmp": (_tmp, OWN_DIR, None),
    "runtime": (_runtime, RUNTIME_DIR, None),
    "foreign_runtime": (_foreign_runtime, OWN_DIR, None),
    "squatted_folder": (_squatted_folder, None, f"{OWN_DIR} belongs to user {OTHER_USER}, not to this user"),
    "linked_folder": (_linked_folder, None, f"{OWN_DIR} is a symbolic link"),
    "squatted_event": (_squatted_event, None,
                       f"{OWN_DIR}/{event_file_name()} belongs to user {OTHER_USER}, not to this user"),
    "read_only": (_read_only, None, f"cannot create {OWN_DIR}: Read-only file system"),
}


def quintar_stop(env: dict) -> subprocess.CompletedProcess:
    return subprocess.run([STOP_TOOL], env=env, capture_output=True, text=True, timeout=10)


def main(case: str, place: str) -> int:
    # The checkout and build stay visible there, wherever they are.
    private_tmp.make_private()
    SCENARIO_ROOT.mkdir()
    prepare, folder, refusal = PLACES[place]
    prepare()
    started = []
    try:
        if case == "two_instances":
            return two_instances(folder, started)
        return without_the_event(refusal, started)
    finally:
        for svc in started:
            svc.stop()


def two_instances(folder: Path, started: list) -> int:
    """Two instances stop together on one quintar-stop, and a third then starts normally."""
    a = quintar_fixture.start_service(SCENARIO_ROOT / "a")
    started.append(a)
    b = quintar_fixture.start_service(SCENARIO_ROOT / "b")
    started.append(b)
    event = folder / event_file_name()
    st = event.lstat()
    assert (st.st_uid, oct(st.st_mode)) == (UID, oct(0o100600)), st
    assert oct(folder.lstat().st_mode) == oct(0o40700)
    other = OWN_DIR if folder == RUNTIME_DIR else RUNTIME_DIR
    assert not (other / event_file_name()).exists()
    # The place follows from the user alone: another runtime folder or TMPDIR changes nothing.
    env = dict(a.env, TMPDIR=str(SCENARIO_ROOT))
    stop = quintar_stop(env)
    assert stop.returncode == 0, stop.stderr
    assert a.proc.wait(15) == 0
    assert b.proc.wait(15) == 0
    assert not event.exists(), "the last holder removes the event's file"
    c = quintar_fixture.start_service(SCENARIO_ROOT / "c")
    started.append(c)
    page = c.page()
    page.send(13)
    assert page.recv()[0] == 24
    assert c.proc.poll() is None
    assert c.stop() == 0
    none = quintar_stop(a.env)
    assert none.returncode == 1 and "no Quintar instance is running" in none.stderr, none
    print("stop event scenario passed")
    return 0


def cpu_seconds(pid: int) -> float:
    """User and system time of the process so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def without_the_event(refusal: str, started: list) -> int:
    """The place is refused: logged with its reason, the loop idles, SIGTERM still stops it."""
    s = quintar_fixture.start_service(SCENARIO_ROOT / "s")
    started.append(s)
    log = s.wait_log("quintar, cannot open the stop event: ")
    line = next(x for x in log.splitlines() if "cannot open the stop event" in x)
    assert "[error]" in line and line.endswith(f"quintar, cannot open the stop event: {refusal}"), line
    page = s.page()
    page.send(13)
    assert page.recv()[0] == 24
    # A spinning main loop takes a whole core; a waiting one next to nothing.
    cpu0, wall0 = cpu_seconds(s.proc.pid), time.monotonic()
    time.sleep(2)
    cpu, wall = cpu_seconds(s.proc.pid) - cpu0, time.monotonic() - wall0
    assert cpu < 0.5 * wall, f"{cpu:.2f} s of CPU in {wall:.2f} s"
    # quintar-stop refuses the same place for the same reason (nothing there: no instance).
    stop = quintar_stop(s.env)
    said = f"cannot reach the stop event: {refusal}" if os.path.lexists(OWN_DIR) else "no Quintar instance is running"
    assert stop.returncode == 1 and f"quintar-stop: {said}\n" in stop.stderr, stop
    page.send(13)
    assert page.recv()[0] == 24
    s.proc.send_signal(15)
    assert s.proc.wait(15) == 0
    print("refused stop event scenario passed")
    return 0


def two_instances_on_windows(root: Path) -> None:
    """Two Wine processes stop together on one quintar-stop.exe, and a third then starts
    normally; the event is the session's, named the same whatever the environment."""
    started = []

    def start(name: str) -> quintar_fixture.Service:
        svc = quintar_fixture.start_service(root / name, group="stop-event")
        started.append(svc)
        return svc

    def quintar_stop_exe(svc: quintar_fixture.Service, env: dict | None = None) -> subprocess.CompletedProcess:
        return subprocess.run(svc.command(quintar_fixture.STOP_TOOL), env=dict(svc.machine_env(), **(env or {})),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)

    try:
        a, b = start("a"), start("b")
        # Another folder for temporary files changes nothing.
        elsewhere = quintar_fixture.wine.dos_path(root)
        stop = quintar_stop_exe(a, {"TMP": elsewhere, "TEMP": elsewhere})
        assert stop.returncode == 0, stop.stderr
        assert a.proc.wait(15) == 0
        assert b.proc.wait(15) == 0
        c = start("c")
        page = c.page()
        page.send(13)
        assert page.recv()[0] == 24
        assert c.proc.poll() is None
        assert c.stop() == 0
        # The last holder has closed the event: nothing of it is left to set.
        none = quintar_stop_exe(a)
        assert none.returncode == 1 and "no Quintar instance is running" in none.stderr, none
    finally:
        for svc in started:
            svc.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
