"""What the service keeps although it looks like a slip, because pages, log readers and the
vendor's pen library rely on it, pinned through the real service. (The two identical 115
replies to a successful command 55 are pinned in test_config.py, test_get_and_set.)"""
import re

import pytest

import quintar_fixture as qf


@pytest.fixture(scope="module")
def svc(tmp_path_factory):
    s = qf.start_service(tmp_path_factory.mktemp("compat"))
    yield s
    s.stop()


def thread_lines(svc, since: int, entry: str) -> dict[str, list[tuple[str, str]]]:
    """The log since byte `since` by thread, as (level, text): "dispatcher", the thread that
    logged `entry`, from that line on; "main", the main thread (the process's own id)."""
    lines = svc.log_lines(since)
    starts = [i for i, (_, _, text) in enumerate(lines) if text == entry]
    if not starts:
        return {"dispatcher": [], "main": []}
    dispatcher = lines[starts[0]][1]
    return {"dispatcher": [(level, text) for level, thread, text in lines[starts[0]:] if thread == dispatcher],
            "main": [(level, text) for level, thread, text in lines if thread == svc.main_thread]}


def posted(code: int) -> list[tuple[str, str]]:
    """The main thread's lines for a posted copy no handler takes."""
    return [("info", "CLive::on_msg_process, msg=3169"), ("warning", f"CLive::on_ws_msg, unknown message: {code}")]


# command, replies to the asker, then the lines of each thread, in order, from the command on
KEPT_LOG_TEXTS = [
    # The camera stop logs the entry line of the screen-share stop.
    pytest.param(43, [bytes.fromhex("57 00 00 00 00 00 00 00")], {
        "dispatcher": [("info", "CLive::process_ws_msg, cmd=WS_CMD_CAM_STOP"),
                       ("info", "CLive::SSStop enter"),
                       ("info", "CLive::CamStopProc enter")],
        "main": [],
    }, id="cam_stop_logs_the_screen_share_stop_line"),
    # The logout's first line is spelt "tranaction", its last "transaction"; its three copies
    # reach the main thread as 23, 19, 17 and are logged there as unknown.
    pytest.param(17, [], {
        "dispatcher": [("info", "CLive::process_ws_msg, cmd=WS_CMD_QAV_LOGOUT"),
                       ("warning", "CLive::process_message, WS_CMD_QAV_LOGOUT tranaction start"),
                       ("warning", "CLive::process_message WS_CMD_QAV_CLOSE_PLAYER"),
                       ("warning", "CLive::process_message WS_CMD_QAV_LEAVE_ROOM"),
                       ("warning", "CLive::process_message logout"),
                       ("warning", "CLive::process_message WS_CMD_QAV_LOGOUT transaction finish")],
        "main": posted(23) + posted(19) + posted(17),
    }, id="logout_tranaction_then_23_19_17_on_the_main_thread"),
]


@pytest.mark.parametrize("code,replies,expected", KEPT_LOG_TEXTS)
def test_kept_log_texts(svc, code, replies, expected):
    page = svc.page()
    since = svc.log_size()
    page.send(code)
    assert [page.recv() for _ in replies] == replies
    entry = expected["dispatcher"][0][1]
    qf.wait_for(lambda: thread_lines(svc, since, entry),
                lambda lines: all(len(lines[t]) >= len(expected[t]) for t in expected))
    page.expect_silence(0.3)
    # These lines and no others.
    assert thread_lines(svc, since, entry) == expected


# The exports the service asks the Pendo library for, in order, as the vendor's own program
# asks: the upload-mode switch twice.
PENDO_LOOKUPS = [
    "_SetCallBackForRealTimePenDatas@4", "_SetCallBackForUploadFilePenData@4",
    "_SetCallBackForUploadFileStatus@4", "_SetCallBackForConnectDeviceSuccess@4",
    "_connectDevice@0", "_switchToUploadMode@0", "_switchToRealTimeMode@0", "_deleteUploadFile@0",
    "_switchToUploadMode@0", "_queryFileConut@4", "_getUploadFileInfo@8", "_stopTransfer@0",
    "_disconnectDevice@0", "_getDeviceName@4", "_getDeviceSN@4", "_GetUploadFile@0",
    "_scanBinaryCode@4", "_transferNewestFile@0", "_getDeviceBatteryState@8",
]


@pytest.mark.skipif(qf.WINDOWS, reason="the Linux dynamic loader's trace (LD_DEBUG); on Windows Wine's relay "
                    "trace shows the lookups (test_windows_pendo_exports_are_looked_up_in_the_vendors_order)")
def test_pendo_exports_are_looked_up_in_the_vendors_order(services, tmp_path):
    # Our test build of the library exports the plain names, so every lookup of a decorated
    # name fails first, and the dynamic loader's error trace lists the names in the order asked.
    library = (qf.TESTLIBS_DIR / "DigitNoteUSBController.dll").read_bytes()
    trace = tmp_path / "ld"
    s = services.start(files={"DigitNoteUSBController.dll": library},
                       env={"LD_DEBUG": "bindings", "LD_DEBUG_OUTPUT": str(trace)})
    page = s.page()
    page.send(57, bytes([10]))
    assert page.recv() == bytes.fromhex("77 00 00 00 0D 00 00 00 0A 00 00 00 00")
    assert s.stop() == 0
    path = re.escape(f"{s.folder}/DigitNoteUSBController.dll")
    failed = re.compile(rf"\s{path}: error: symbol lookup error: undefined symbol: (\S+) \(fatal\)$")
    asked = [m[1] for f in sorted(tmp_path.glob("ld.*")) for line in f.read_text(errors="replace").splitlines()
             if (m := failed.search(line))]
    assert asked == PENDO_LOOKUPS


# Wine's relay trace of these calls (in a prefix of the test's own, where the setting stays).
RELAYED = "KERNEL32.LoadLibraryA;KERNELBASE.LoadLibraryA;KERNEL32.GetProcAddress;KERNELBASE.GetProcAddress"


@pytest.mark.skipif(qf.LINUX, reason="Wine's relay trace; on Linux the dynamic loader's (LD_DEBUG)")
def test_windows_pendo_exports_are_looked_up_in_the_vendors_order(services):
    # The Windows build of the test library exports the decorated names, as the vendor's does;
    # the relay trace lists every GetProcAddress call on it, in the order asked.
    qf.MACHINES.prefix("relay", None).run("reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude",
                                          "/t", "REG_SZ", "/d", RELAYED, "/f", check=True)
    library = (qf.TESTLIBS_DIR / "DigitNoteUSBController.dll").read_bytes()
    s = services.start(files={"DigitNoteUSBController.dll": library}, env={"WINEDEBUG": "+relay"}, group="relay")
    page = s.page()
    page.send(57, bytes([10]))
    assert page.recv() == bytes.fromhex("77 00 00 00 0D 00 00 00 0A 00 00 00 00")
    assert s.stop() == 0
    trace = (s.folder / "stderr.txt").read_text(errors="replace")
    # The library is loaded from the service folder by its full path.
    path = (s.folder_text + "DigitNoteUSBController.dll").replace("\\", "\\\\")
    loads = re.findall(r':Call KERNEL32\.LoadLibraryA\(\w+ "(.*?DigitNoteUSBController\.dll)"\)', trace)
    assert loads == [path]
    module = re.search(r'module=(\w+) L"DigitNoteUSBController\.dll",reason=PROCESS_ATTACH', trace)[1]
    # The trace spells one handle two ways ("module=6A8C0000" and "GetProcAddress(6a8c0000,"):
    # compared as numbers.
    asked = [name for handle, name in re.findall(r':Call KERNEL32\.GetProcAddress\((\w+),\w+ "(.*?)"\)', trace)
             if int(handle, 16) == int(module, 16)]
    assert asked == PENDO_LOOKUPS, "\n".join(line for line in trace.splitlines()
                                             if "GetProcAddress" in line or "DigitNote" in line)[-6000:]
