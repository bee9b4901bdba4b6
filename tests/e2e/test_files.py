"""File get and set (commands 38 and 39) through the real service: which names are served,
the replies byte for byte, and what happens to the files."""
import os
import shutil
import stat
import struct
import subprocess
import tempfile
from pathlib import Path

import pytest

import quintar_fixture
from other_user import NOBODY, OtherUserPage, start_unprivileged_service
from quintar_fixture import text

FILES = {
    "sub/deeper/data.bin": bytes(range(256)) * 3,
    "empty.txt": b"",
    "keep.txt": b"original contents",
}


def name_field(name: bytes) -> bytes:
    return name[:256].ljust(256, b"\0")


def reply_header(code: int, length: int, flag: int) -> bytes:
    order = ">" if flag == 1 else "<"
    return struct.pack(order + "HBBI", code, 1 if (flag == 1 and code == 77) else 0, 0, length)


def set_payload(name: bytes, contents: bytes) -> bytes:
    return name_field(name) + contents


@pytest.fixture(scope="module")
def svc(tmp_path_factory):
    root = tmp_path_factory.mktemp("files")
    s = quintar_fixture.start_service(root, files=FILES)
    outside = root / "outside"
    outside.mkdir()
    (outside / "secret.txt").write_bytes(b"secret")
    os.symlink(outside, s.folder / "out")
    os.symlink(outside / "secret.txt", s.folder / "leak.txt")
    os.symlink(s.folder / "keep.txt", s.folder / "alias.txt")
    s.outside = outside
    yield s
    # A clean exit: also no sanitizer report in a sanitizer build.
    assert s.stop() == 0, (s.folder / "stderr.txt").read_text()[-4000:]


def get(page, name: bytes, flag: int = 0) -> bytes:
    page.send(38, name + b"\0" if name else b"", flag)
    return page.recv()


def put(page, name: bytes, contents: bytes, flag: int = 0) -> bytes:
    page.send(39, set_payload(name, contents), flag)
    return page.recv()


# name -> the file it reaches inside the service folder, or None when it is refused
NAMES = [
    (b"config.ini", "config.ini"),
    (b"sub/deeper/data.bin", "sub/deeper/data.bin"),
    (b"sub\\deeper\\data.bin", "sub/deeper/data.bin"),
    (b"./keep.txt", "keep.txt"),
    (b"alias.txt", "keep.txt"),
    (b"../outside/secret.txt", None),
    (b"sub/../../outside/secret.txt", None),
    (b"sub\\..\\keep.txt", None),
    (b"/etc/hostname", None),
    (b"\\keep.txt", None),
    (b"C:keep.txt", None),
    (b"c:\\keep.txt", None),
    (b"out/secret.txt", None),
    (b"out\\secret.txt", None),
    (b"leak.txt", None),
]


@pytest.mark.parametrize("name,target", NAMES, ids=[n.decode() for n, _ in NAMES])
def test_get_serves_names_inside_the_folder_only(svc, page, name, target):
    reply = get(page, name)
    if target is None:
        assert reply == reply_header(78, 256, 0) + name_field(name)
        return
    contents = (svc.folder / target).read_bytes()
    assert reply == reply_header(77, len(contents) + 256, 0) + name_field(name) + contents


@pytest.mark.parametrize("name,target", NAMES, ids=[n.decode() for n, _ in NAMES])
def test_set_writes_names_inside_the_folder_only(svc, page, name, target):
    outside_before = (svc.outside / "secret.txt").read_bytes()
    path = svc.folder / target if target else None
    before = path.read_bytes() if path else None
    new = b"new contents for " + name
    try:
        reply = put(page, name, new)
        if target is None:
            assert reply == reply_header(80, 256, 0) + name_field(name)
        else:
            assert reply == reply_header(79, 256, 0) + name_field(name)
            assert path.read_bytes() == new
        assert (svc.outside / "secret.txt").read_bytes() == outside_before
        assert not (svc.outside / "new contents").exists()
    finally:
        if path:
            path.write_bytes(before)


def test_set_through_a_link_inside_keeps_the_link(svc, page):
    before = (svc.folder / "keep.txt").read_bytes()
    assert put(page, b"alias.txt", b"via the link")[:2] == b"\x4f\x00"
    assert os.path.islink(svc.folder / "alias.txt")
    assert (svc.folder / "keep.txt").read_bytes() == b"via the link"
    (svc.folder / "keep.txt").write_bytes(before)


@pytest.mark.parametrize("flag", [0, 1])
def test_reply_headers_follow_the_flag(svc, page, flag):
    contents = (svc.folder / "keep.txt").read_bytes()
    reply = get(page, b"keep.txt", flag)
    assert reply[:8] == reply_header(77, len(contents) + 256, flag)
    assert reply[2] == flag
    assert reply[8:] == name_field(b"keep.txt") + contents
    assert get(page, b"missing.txt", flag)[:8] == reply_header(78, 256, flag)
    assert put(page, b"keep.txt", contents, flag)[:8] == reply_header(79, 256, flag)
    assert put(page, b"../keep.txt", b"x", flag)[:8] == reply_header(80, 256, flag)


def test_exact_bytes_of_the_short_replies(svc, page):
    assert get(page, b"missing.txt", 1)[:8].hex(" ") == "00 4e 00 00 00 00 01 00"
    assert put(page, b"keep.txt", (svc.folder / "keep.txt").read_bytes(), 1)[:8].hex(" ") == \
        "00 4f 00 00 00 00 01 00"
    assert put(page, b"..", b"x", 1)[:8].hex(" ") == "00 50 00 00 00 00 01 00"
    assert get(page, b"missing.txt", 0)[:8].hex(" ") == "4e 00 00 00 00 01 00 00"
    assert put(page, b"..", b"x", 0)[:8].hex(" ") == "50 00 00 00 00 01 00 00"


def test_get_failures(svc, page):
    assert get(page, b"missing.txt") == reply_header(78, 256, 0) + name_field(b"missing.txt")
    assert get(page, b"empty.txt") == reply_header(78, 256, 0) + name_field(b"empty.txt")
    assert get(page, b"sub") == reply_header(78, 256, 0) + name_field(b"sub")  # a folder
    page.send(38)
    assert page.recv() == reply_header(78, 256, 0) + bytes(256)
    svc.wait_log("CLive::FileGetProc, get:missing.txt fail")
    svc.wait_log("CLive::FileGetProc, get: fail")


def test_get_reads_the_name_up_to_its_zero_byte(svc, page):
    page.send(38, b"keep.txt\0trailing")
    reply = page.recv()
    assert reply[8:264] == name_field(b"keep.txt")
    assert reply[264:] == (svc.folder / "keep.txt").read_bytes()


def test_long_names_fill_the_field_and_are_refused(svc, page):
    name = b"n" * 300
    assert get(page, name) == reply_header(78, 256, 0) + name[:256]
    assert put(page, name[:256], b"x") == reply_header(80, 256, 0) + name[:256]


def test_identical_set_leaves_the_file_alone(svc, page):
    path = svc.folder / "keep.txt"
    contents = path.read_bytes()
    os.utime(path, (1_000_000_000, 1_000_000_000))
    assert put(page, b"keep.txt", contents)[:2] == b"\x4f\x00"
    assert path.stat().st_mtime == 1_000_000_000
    changed = bytes(reversed(contents))
    assert len(changed) == len(contents) and changed != contents
    assert put(page, b"keep.txt", changed)[:2] == b"\x4f\x00"
    assert path.read_bytes() == changed
    assert path.stat().st_mtime != 1_000_000_000
    path.write_bytes(contents)


def test_set_payload_lengths(svc, page):
    # 256 bytes or fewer never reach the handler: no reply, nothing written.
    for size in (0, 255, 256):
        page.send(39, name_field(b"short.txt")[:size])
        page.expect_silence(0.3)
        assert not (svc.folder / "short.txt").exists()
    svc.wait_log("CLive::process_message,WS_CMD_FILE_SET message:data length is wrong: 256,must be > 256")
    assert put(page, b"one.txt", b"Z") == reply_header(79, 256, 0) + name_field(b"one.txt")
    assert (svc.folder / "one.txt").read_bytes() == b"Z"


def test_set_creates_files_in_existing_folders_only(svc, page):
    assert put(page, b"sub\\new.txt", b"fresh")[:2] == b"\x4f\x00"
    assert (svc.folder / "sub" / "new.txt").read_bytes() == b"fresh"
    assert put(page, b"nofolder/new.txt", b"x")[:2] == b"\x50\x00"
    assert not (svc.folder / "nofolder").exists()
    svc.wait_log(f"CLive::FileSetProc, update:{svc.folder_text}nofolder/new.txt ,fail")
    # The folder and the name as sent; Linux reads the name's backslash as its separator.
    sub = "sub\\new.txt" if quintar_fixture.WINDOWS else "sub/new.txt"
    svc.wait_log(f"CLive::FileSetProc, update:{svc.folder_text}{sub} ,success")


def test_read_only_target_is_answered_80_and_left_unchanged(svc, page):
    path = svc.folder / "locked.txt"
    path.write_bytes(b"locked")
    path.chmod(0o444)
    try:
        assert put(page, b"locked.txt", b"other!") == reply_header(80, 256, 0) + name_field(b"locked.txt")
        assert path.read_bytes() == b"locked"
        assert stat.S_IMODE(path.stat().st_mode) == 0o444
    finally:
        path.chmod(0o644)


@pytest.mark.skipif(quintar_fixture.WINDOWS, reason="POSIX permission bits, which Windows files do not have "
                    "(test_set_leaves_no_temporary_files runs there)")
def test_set_keeps_permissions_and_leaves_no_temporary_files(svc, page):
    path = svc.folder / "sub" / "deeper" / "perm.txt"
    path.write_bytes(b"before")
    path.chmod(0o640)
    assert put(page, b"sub/deeper/perm.txt", b"after, longer")[:2] == b"\x4f\x00"
    assert path.read_bytes() == b"after, longer"
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert sorted(p.name for p in path.parent.iterdir()) == ["data.bin", "perm.txt"]


def test_set_leaves_no_temporary_files(svc, page):
    path = svc.folder / "sub" / "replaced" / "kept.txt"
    path.parent.mkdir()
    path.write_bytes(b"before")
    assert put(page, b"sub/replaced/kept.txt", b"after, longer")[:2] == b"\x4f\x00"
    assert path.read_bytes() == b"after, longer"
    assert [p.name for p in path.parent.iterdir()] == ["kept.txt"]


MIB = 1 << 20
# The INI files the service reads whole at every use of a key, in any letter case; another
# file of that size is data like any other.
CONFIG_FILE_SETS = [
    ("config.ini", MIB + 1, 80), ("CONFIG.INI", MIB + 1, 80), ("Quintar.Ini", MIB + 1, 80),
    ("./quintar.ini", 8 * MIB, 80), ("config.ini", MIB, 79), ("quintar.ini", MIB, 79),
    ("notes.ini", MIB + 1, 79), ("sub/config.ini", MIB + 1, 79),
]


@pytest.mark.parametrize("name,size,code", CONFIG_FILE_SETS, ids=[f"{n}-{s}" for n, s, _ in CONFIG_FILE_SETS])
def test_config_files_are_bounded(svc, page, name, size, code):
    path = svc.folder / name
    before = path.read_bytes() if path.exists() else None
    head = b"; a page's configuration\n"
    body = head + b"\n" * (size - len(head))
    try:
        assert put(page, name.encode(), body) == reply_header(code, 256, 0) + name_field(name.encode())
        if code == 80:
            assert (path.read_bytes() if path.exists() else None) == before
            svc.wait_log(f"CLive::FileSetProc, refused:{name}, a configuration file of more than 1048576 bytes")
        else:
            assert path.read_bytes() == body
    finally:
        if before is None:
            path.unlink(missing_ok=True)
        else:
            path.write_bytes(before)


QUOTA = 200_000
BLOCK = 4096  # the least a file counts for


def counted(size: int) -> int:
    return max(size, BLOCK)


def stored_bytes(s) -> int:
    """What the service counted in its folder at its latest first file set."""
    lines = [text for _, _, text in s.log_lines(s.log_start) if text.startswith("CLive::FileSetProc, pages' files take ")]
    assert lines, s.log()[-3000:]
    return int(lines[-1].split()[4])


def test_the_folder_quota_bounds_what_pages_store(services):
    s = services.start(security={"Files": {"MAX_STORED_BYTES": str(QUOTA)}}, files={"old.bin": b"o" * 60_000})
    page = s.page()
    assert put(page, b"probe.txt", b"p")[:2] == b"\x4f\x00"
    # The folder's files as counted at the first write: old.bin, the INI files, stderr.txt.
    stored = stored_bytes(s) + BLOCK
    assert stored >= 60_000 + 3 * BLOCK
    left = QUOTA - stored
    assert put(page, b"a.bin", b"a" * (left - 4_000)) == reply_header(79, 256, 0) + name_field(b"a.bin")
    # Past the quota: refused, logged at level 0, nothing written. Even the smallest file
    # counts a block.
    for name, size in ((b"b.bin", 10_000), (b"sub/deeper/c.bin", 4_001), (b"tiny.txt", 1)):
        assert put(page, name, b"b" * size) == reply_header(80, 256, 0) + name_field(name)
        assert not (s.folder / name.decode()).exists()
        s.wait_log(f"CLive::FileSetProc, refused:{name.decode()}, the folder's files would take ")
    assert [lvl for lvl, _, text in s.log_lines(s.log_start) if ", refused:" in text] == ["error"] * 3
    assert f"more than MAX_STORED_BYTES {QUOTA}" in s.log()
    # A file made smaller frees its bytes for others.
    assert put(page, b"a.bin", b"a" * (left - 30_000))[:2] == b"\x4f\x00"
    assert put(page, b"b.bin", b"b" * 20_000)[:2] == b"\x4f\x00"
    # At the next start the folder is counted again, what pages stored included.
    s.stop()
    s.start()
    page = s.page()
    assert put(page, b"c.bin", b"c" * 15_000) == reply_header(80, 256, 0) + name_field(b"c.bin")
    assert stored_bytes(s) == stored - BLOCK + counted(left - 30_000) + 20_000 + BLOCK
    assert put(page, b"c.bin", b"c" * 5_000)[:2] == b"\x4f\x00"


def small_disk_command() -> list[str] | None:
    """unshare's command line for a mount namespace of its own, where a tmpfs may be mounted
    (for root; another user in a user namespace of its own); None when none can be made."""
    for flags in (["--mount", "--propagation", "private"],
                  ["--user", "--map-root-user", "--mount", "--propagation", "private"]):
        command = ["unshare", *flags, "--"]
        with tempfile.TemporaryDirectory() as probe:
            try:
                done = subprocess.run(command + ["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", probe],
                                      capture_output=True, timeout=30)
            except (OSError, subprocess.TimeoutExpired):
                continue
            if done.returncode == 0:
                return command
    return None


@pytest.mark.skipif(quintar_fixture.WINDOWS, reason="the small disk is a tmpfs in a Linux mount namespace of the "
                    "service's own, which Wine's server, outside it, would not see")
def test_a_write_leaves_the_disks_reserve_free(tmp_path):
    command = small_disk_command()
    if command is None:
        pytest.skip("no mount namespace can be made here (unshare), so no small file system of the test's own")
    staging = quintar_fixture.make_service_folder(tmp_path)
    port, wss = quintar_fixture.free_port(), quintar_fixture.free_port()
    quintar_fixture.write_ini(staging / "config.ini", {"Quintar": {"PORT": str(port), "WSS_PORT": str(wss)},
                                                       "Security": {"PORT": "0"}})
    disk = tmp_path / "disk"
    disk.mkdir()
    home = tmp_path / "home"
    (home / "run").mkdir(parents=True)
    os.chmod(home / "run", 0o700)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "XDG_RUNTIME_DIR": str(home / "run"),
           "LANG": "C.UTF-8"}
    # A file system of 200 MiB beside the service's own files (a sanitizer build's are large):
    # its reserve is 64 MiB (more than 5 % of it), the rest is pages' (in one message).
    folder_bytes = sum(f.stat().st_size for f in staging.rglob("*") if f.is_file() and not f.is_symlink())
    size_mib = 200 + (folder_bytes >> 20) + 1
    script = f'mount -t tmpfs -o size={size_mib}m tmpfs "$1" && cp -a "$2"/. "$1"/ && exec "$1"/quintar'
    proc_stderr = open(tmp_path / "stderr.txt", "wb")
    proc = subprocess.Popen(command + ["sh", "-c", script, "sh", str(disk), str(staging)], cwd="/", env=env,
                            stdin=subprocess.DEVNULL, stdout=proc_stderr, stderr=proc_stderr)
    # The service's folder as this test sees it: through the namespace of the service itself.
    svc = quintar_fixture.Service(Path(f"/proc/{proc.pid}/root{disk}"), port, wss, env)
    svc.proc, svc.stderr, svc.log_start = proc, proc_stderr, 0
    try:
        svc.wait_listening()
        page = svc.page()
        space = os.statvfs(svc.folder)
        free, capacity = space.f_bavail * space.f_frsize, space.f_blocks * space.f_frsize
        reserve = min(max(capacity * 5 // 100, 64 << 20), 512 << 20)
        assert reserve == 64 << 20 and free > reserve + (32 << 20)
        first = free - reserve - (8 << 20)
        assert put(page, b"a.bin", b"a" * first) == reply_header(79, 256, 0) + name_field(b"a.bin")
        assert put(page, b"b.bin", b"b" * (12 << 20)) == reply_header(80, 256, 0) + name_field(b"b.bin")
        assert not (svc.folder / "b.bin").exists()
        svc.wait_log(f"CLive::FileSetProc, refused:b.bin, ")
        line = next(text for _, _, text in svc.log_lines() if "refused:b.bin" in text)
        assert line.endswith(f" would stay free on its disk, less than {reserve} bytes"), line
        assert os.statvfs(svc.folder).f_bavail * space.f_frsize > reserve
        # What is left is the service's: its settings and its log go on.
        page.send(55, text("Notes.after=full"))
        assert page.recv()[:2] == page.recv()[:2] == bytes([115, 0])
        assert put(page, b"small.txt", b"s" * 1000)[:2] == b"\x4f\x00"
    finally:
        assert svc.stop() == 0, (tmp_path / "stderr.txt").read_text()[-4000:]


def test_refused_set_logs_the_name(svc, page):
    put(page, b"../x.txt", b"x")
    svc.wait_log("CLive::FileSetProc, update:../x.txt ,fail")


def test_two_pages_both_receive_the_replies(svc):
    a, b = svc.page(), svc.page()
    contents = (svc.folder / "keep.txt").read_bytes()
    expected = reply_header(77, len(contents) + 256, 0) + name_field(b"keep.txt") + contents
    a.send(38, text("keep.txt"))
    assert a.recv() == expected
    assert b.recv() == expected
    a.send(39, set_payload(b"keep.txt", contents))
    assert a.recv() == b.recv() == reply_header(79, 256, 0) + name_field(b"keep.txt")


@pytest.mark.skipif(os.geteuid() == 0 and not shutil.which("setpriv"), reason="needs setpriv to drop root")
@pytest.mark.skipif(quintar_fixture.WINDOWS, reason="POSIX folder permissions, another user (setpriv) and inodes; "
                    "a Windows folder's read-only attribute does not keep files from being made in it")
def test_set_in_a_folder_without_write_permission_writes_the_file_in_place():
    # Outside pytest's own folders, which only root may enter.
    root = Path(tempfile.mkdtemp(prefix="quintar-files-"))
    os.chmod(root, 0o755)
    svc = page = None
    try:
        svc = start_unprivileged_service(root, {"ro/data.txt": b"old contents", "ro/locked.txt": b"locked",
                                                "keep.txt": b"replaced whole"})
        ro = svc.folder / "ro"
        (ro / "data.txt").chmod(0o640)
        (ro / "locked.txt").chmod(0o444)
        ro.chmod(0o555)
        # The page is the service's own user's: another user's connection is refused.
        page = OtherUserPage(NOBODY, svc.url) if os.geteuid() == 0 else svc.page()
        data = ro / "data.txt"
        inode = data.stat().st_ino
        # The file the folder holds is written in place: same file, same mode, new contents.
        assert put(page, b"ro/data.txt", b"new, longer contents") == reply_header(79, 256, 0) + name_field(b"ro/data.txt")
        assert data.read_bytes() == b"new, longer contents"
        assert data.stat().st_ino == inode
        assert stat.S_IMODE(data.stat().st_mode) == 0o640
        assert put(page, b"ro\\data.txt", b"short")[:2] == b"\x4f\x00"
        assert data.read_bytes() == b"short"
        svc.wait_log(f"CLive::FileSetProc, update:{svc.folder}/ro/data.txt ,success")
        # A new file needs a new entry in the folder, and a read-only file stays as it is.
        assert put(page, b"ro/new.txt", b"x") == reply_header(80, 256, 0) + name_field(b"ro/new.txt")
        assert put(page, b"ro/locked.txt", b"other") == reply_header(80, 256, 0) + name_field(b"ro/locked.txt")
        assert (ro / "locked.txt").read_bytes() == b"locked"
        assert sorted(p.name for p in ro.iterdir()) == ["data.txt", "locked.txt"]
        # Where the folder may be written, the file is still replaced whole, by a new file.
        keep = svc.folder / "keep.txt"
        inode = keep.stat().st_ino
        assert put(page, b"keep.txt", b"new file")[:2] == b"\x4f\x00"
        assert keep.read_bytes() == b"new file"
        assert keep.stat().st_ino != inode
    finally:
        if page:
            page.close()
        if svc:
            assert svc.stop() == 0, (root / "stderr.txt").read_text()[-4000:]
        (root / "svc" / "ro").chmod(0o755)
        shutil.rmtree(root)
