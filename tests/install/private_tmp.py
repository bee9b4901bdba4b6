"""Runs a command with private, empty /tmp and /run/user (a mount namespace of its own).

quintar-stop signals every instance of the user through an event in /run/user/<uid> or
/tmp/quintar-<uid>; the installers call it, so they run where only their own instances
can hear it, away from the services other tests run at the same time:

    python3 private_tmp.py -m pytest test_upgrade.py

Root gets a mount namespace; another user one inside a user namespace of its own (mapped
to root there). Where neither can be made the test is skipped (exit code 77).

A checkout, build or temporary folder of the run may itself lie in /tmp (many clone there):
make_private() binds each of them back at its own path in the private /tmp, so a test finds
its files wherever the checkout is (visible_folders says which).

The installers start services detached from the test. When the command ends, or this runner
is ended (also when its parent is killed), every process left in the namespace is ended
too: none outlives the run, and no process outside the namespace is touched.
"""
import ctypes
import os
import signal
import subprocess
import sys
import time

SKIPPED = 77
MARK = "QUINTAR_PRIVATE_TMP"
PR_SET_PDEATHSIG = 1
MS_BIND, MS_REC = 0x1000, 0x4000
CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def namespace_command() -> list[str] | None:
    flags = ["--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        flags = ["--user", "--map-root-user"] + flags
    command = ["unshare", *flags, "--"]
    try:
        probe = subprocess.run(command + ["true"], capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return command if probe.returncode == 0 else None


def mount_namespace(pid: int | str = "self") -> str | None:
    try:
        return os.readlink(f"/proc/{pid}/ns/mnt")
    except OSError:
        return None


def others_in_namespace(namespace: str) -> list[int]:
    me = os.getpid()
    return [int(p) for p in os.listdir("/proc")
            if p.isdigit() and int(p) != me and mount_namespace(p) == namespace]


def end_others(namespace: str) -> None:
    """SIGTERM to every other process of the namespace, SIGKILL to what is left after 20 s."""
    for sig, wait in ((signal.SIGCONT, 0), (signal.SIGTERM, 20), (signal.SIGKILL, 20)):
        pids = others_in_namespace(namespace)
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + wait
        while others_in_namespace(namespace) and time.monotonic() < deadline:
            time.sleep(0.05)


def is_within(path: str, folder: str) -> bool:
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def visible_folders() -> list[str]:
    """The folders of the run that lie in /tmp, outermost only: the checkout, the working
    folder, every QUINTAR_*_DIR (service folder, build, package) and TMPDIR (where pytest and
    the installers make their temporary folders when it is set)."""
    tmp = os.path.realpath("/tmp")
    wanted = [CHECKOUT, os.getcwd(), os.environ.get("TMPDIR", ""),
              *(v for k, v in os.environ.items() if k.startswith("QUINTAR_") and k.endswith("_DIR"))]
    kept: list[str] = []
    # Sorted, a folder comes before every folder inside it.
    for path in sorted({os.path.realpath(p) for p in wanted if p and os.path.isdir(p)}):
        if is_within(path, tmp) and path != tmp and not any(is_within(path, k) for k in kept):
            kept.append(path)
    return kept


def bind(source_fd: int, target: str) -> None:
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_void_p]
    # Through the descriptor: the folder's path now names the new, empty /tmp.
    if libc.mount(f"/proc/self/fd/{source_fd}".encode(), target.encode(), None, MS_BIND | MS_REC, None) != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"cannot bind {target} into the private /tmp: {os.strerror(err)}")


def make_private() -> None:
    """Lays empty tmpfs over /tmp and /run/user (in this process's own mount namespace) and
    binds visible_folders() back at their paths."""
    kept = [(path, os.open(path, os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC)) for path in visible_folders()]
    cwd = os.getcwd()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
    if os.path.isdir("/run/user"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run/user"], check=True)
    for path, fd in kept:
        os.makedirs(path, exist_ok=True)
        bind(fd, path)
        os.close(fd)
    # Relative paths then resolve through the bound folder, as absolute ones do.
    os.chdir(cwd)


def run_inside(args: list[str]) -> int:
    make_private()
    namespace = mount_namespace()
    # Ended with the runner outside (ctest's timeout kills that one).
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    try:
        if os.getppid() == 1:
            return 1
        return subprocess.run([sys.executable, *args]).returncode
    finally:
        end_others(namespace)


def main() -> int:
    if os.environ.get(MARK) == "1":
        return run_inside(sys.argv[1:])
    command = namespace_command()
    if command is None:
        print("private_tmp: no mount namespace can be made here; skipped", file=sys.stderr)
        return SKIPPED
    env = dict(os.environ, **{MARK: "1"})
    return subprocess.run(command + [sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
