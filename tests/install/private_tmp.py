"""Runs a command with private, empty /tmp and /run/user (a mount namespace of its own).

quintar-stop signals every instance of the user through an event in /run/user/<uid> or
/tmp/quintar-<uid>; the installers call it, so they run where only their own instances
can hear it, away from the services other tests run at the same time:

    python3 private_tmp.py -m pytest test_upgrade.py

Root gets a mount namespace; another user one inside a user namespace of its own (mapped
to root there). Where neither can be made the test is skipped (exit code 77).
"""
import os
import subprocess
import sys

SKIPPED = 77
MARK = "QUINTAR_PRIVATE_TMP"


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


def main() -> int:
    if os.environ.get(MARK) != "1":
        command = namespace_command()
        if command is None:
            print("private_tmp: no mount namespace can be made here; skipped", file=sys.stderr)
            return SKIPPED
        env = dict(os.environ, **{MARK: "1"})
        return subprocess.run(command + [sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env=env).returncode
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
    if os.path.isdir("/run/user"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run/user"], check=True)
    os.execv(sys.executable, [sys.executable, *sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())
