"""Capture device names (commands 26 and 41) and the microphone volume (53 and 54), with a
real PulseAudio daemon whose capture sources are virtual. No camera can exist on a test
machine: video enumeration is shown failing on the real /dev and on a device root of plain
files (a file cannot answer the V4L2 capability query, so it is no capture device).

On Windows the names are DirectShow's audio capture devices, which Wine makes of the same
sound server's sources (its wave-in devices, in its own order, read once per process). The
service keeps no microphone volume on either system, with or without a capture device."""
import os
import shutil
import struct
import subprocess
import time

import pytest

import quintar_fixture
from quintar_fixture import LINUX, WINDOWS, text

pytestmark = pytest.mark.skipif(not (shutil.which("pulseaudio") and shutil.which("pactl")),
                                reason="needs pulseaudio and pactl")

KITCHEN = "Mikrofon Küche"

linux_sources = pytest.mark.skipif(WINDOWS, reason="PulseAudio's own source order and monitors, read by the Linux "
                                   "part; Windows lists DirectShow's devices (test_windows_*)")
windows_only = pytest.mark.skipif(LINUX, reason="DirectShow's audio capture devices under Wine")
SOURCES = [("mic1", KITCHEN), ("mic2", "Line In")]


class SoundServer:
    """A PulseAudio daemon in user mode with a null sink and remapped capture sources."""

    def __init__(self, folder, sources=SOURCES):
        self.home, self.run = folder / "home", folder / "run"
        self.home.mkdir(parents=True)
        self.run.mkdir()
        os.chmod(self.run, 0o700)
        self.socket = self.run / "native"
        lines = [f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket}",
                 "load-module module-null-sink sink_name=vsink"]
        lines += [self.remap(name, description) for name, description in sources]
        script = folder / "test.pa"
        script.write_text("\n".join(lines) + "\n", encoding="utf-8")
        env = dict(os.environ, HOME=str(self.home), XDG_RUNTIME_DIR=str(self.run))
        self.env = dict(env, PULSE_SERVER=self.server)
        self.proc = subprocess.Popen(["pulseaudio", "-n", "-F", str(script), "--daemonize=no",
                                      "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no"],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while self.pactl("info").returncode != 0:
            assert self.proc.poll() is None, "pulseaudio exited"
            assert time.monotonic() < deadline, "pulseaudio did not start"
            time.sleep(0.05)

    @property
    def server(self) -> str:
        return f"unix:{self.socket}"

    @staticmethod
    def remap(name: str, description: str) -> str:
        return (f"load-module module-remap-source source_name={name} master=vsink.monitor "
                f"source_properties=\"device.description='{description}'\"")

    def pactl(self, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, timeout=10)

    def add_source(self, name: str, description: str) -> str:
        done = self.pactl("load-module", "module-remap-source", f"source_name={name}", "master=vsink.monitor",
                          f"source_properties=\"device.description='{description}'\"")
        assert done.returncode == 0, done.stderr
        return done.stdout.decode().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def name_list(code: int, names: list[str], flag: int = 0) -> bytes:
    order = ">" if flag == 1 else "<"
    body = struct.pack(order + "I", len(names))
    for name in names:
        raw = name.encode()
        body += struct.pack(order + "I", len(raw) + 1) + raw + b"\0"
    return struct.pack(order + "HBBI", code, flag, 0, len(body)) + body


@pytest.fixture(scope="module")
def sound(tmp_path_factory):
    s = SoundServer(tmp_path_factory.mktemp("pulse"))
    yield s
    s.stop()


@pytest.fixture(scope="module")
def fake_devices(tmp_path_factory):
    root = tmp_path_factory.mktemp("v4l2")
    for n in (0, 1, 10):
        (root / f"video{n}").write_bytes(b"")
    return root


@pytest.fixture(scope="module")
def silent_sound(tmp_path_factory):
    """A sound server with an output and no capture source (only the output's monitor)."""
    if WINDOWS:
        yield None
        return
    s = SoundServer(tmp_path_factory.mktemp("pulse-silent"), sources=[])
    yield s
    s.stop()


@pytest.fixture(scope="module")
def device_services(tmp_path_factory, sound, silent_sound, fake_devices):
    """A service with the sound server, one with neither sound server nor capture device and,
    on Linux, one whose sound server has no capture source; all to exit cleanly."""
    root = tmp_path_factory.mktemp("devices")
    setups = {"a": dict(env={"PULSE_SERVER": sound.server}),
              "b": dict(env={"PULSE_SERVER": f"unix:{root}/no-such-socket", "QUINTAR_V4L2_ROOT": str(fake_devices)})}
    if silent_sound:
        setups["c"] = dict(env={"PULSE_SERVER": silent_sound.server})
    with quintar_fixture.started_together(root, setups, clean_exit=True) as started:
        yield started


@pytest.fixture(scope="module")
def svc(device_services):
    return device_services["a"]


@linux_sources
@pytest.mark.parametrize("flag", [0, 1])
def test_audio_names_in_server_order_without_monitors(svc, flag):
    page = svc.page()
    page.send(26, flag=flag)
    reply = page.recv()
    assert reply == name_list(53, [KITCHEN, "Line In"], flag)
    # 4 + (15 + 5) + (7 + 5): the non-ASCII name counts its UTF-8 bytes.
    assert len(KITCHEN.encode()) == 15 and len(reply) == 8 + 36
    svc.wait_log(f"CLive::RecGetInputDeviceName,type:0, aUtf8Name[0]={KITCHEN}")
    svc.wait_log("CLive::RecGetInputDeviceName,type:0, aUtf8Name[1]=Line In")
    svc.wait_log("CLive::GetMicName, pEnumMoniker->Next failed, hr=1, maybe no more device")


@linux_sources
def test_more_than_ten_sources_give_the_first_ten_and_one_warning(svc, sound):
    modules = [sound.add_source(f"extra{i}", f"Extra {i:02d}") for i in range(10)]
    try:
        page = svc.page()
        page.send(26)
        expected = [KITCHEN, "Line In"] + [f"Extra {i:02d}" for i in range(8)]
        assert page.recv() == name_list(53, expected)
        log = svc.wait_log("CLive::GetMicName, too much mic, nSize=10")
        assert log.count("too much mic") == 1
    finally:
        for m in modules:
            sound.pactl("unload-module", m)


@pytest.mark.skipif(WINDOWS, reason="Wine's DirectShow audio devices are wave-in devices, whose names the system "
                    "cuts at 31 characters before the service sees them")
def test_long_names_are_cut_at_255_units_even_through_a_pair(svc, sound):
    # 254 ASCII units and then one character outside the BMP (two UTF-16 units): the cut
    # keeps the pair's high unit alone, which reaches the page as U+FFFD.
    description = "L" * 254 + "\U0001F3A4" + "tail"
    module = sound.add_source("longname", description)
    try:
        page = svc.page()
        page.send(26)
        assert page.recv() == name_list(53, [KITCHEN, "Line In", "L" * 254 + "\uFFFD"])
    finally:
        sound.pactl("unload-module", module)


def test_no_sound_server_gives_54(device_services):
    without = device_services["b"]
    page = without.page()
    page.send(26)
    assert page.recv() == bytes.fromhex("36 00 00 00 00 00 00 00")
    page.send(26, flag=1)
    assert page.recv() == bytes.fromhex("00 36 00 00 00 00 00 00")
    # Windows' device enumerator exists whatever the sound server: the audio category is empty.
    without.wait_log("CLive::GetMicName, pCreateDevEnum->CreateClassEnumerator failed, hr=1" if WINDOWS
                     else "CLive::GetMicName, CoCreateInstance failed, hr=")


def test_no_camera_gives_84(device_services):
    for service in device_services.values():  # the real /dev, and a device root of plain files
        page = service.page()
        page.send(41)
        assert page.recv() == bytes.fromhex("54 00 00 00 00 00 00 00")
        page.send(41, flag=1)
        assert page.recv() == bytes.fromhex("00 54 00 00 00 00 00 00")
        service.wait_log("CLive::GetMicName, pCreateDevEnum->CreateClassEnumerator failed, hr=1")


@pytest.mark.skipif(WINDOWS, reason="the enumerator's own result codes are Windows' words; no line is added there")
@pytest.mark.parametrize("service, code, reply, enumerator_line, words", [
    ("b", 26, 54, "CoCreateInstance failed, hr=-", "audio input: no sound server answered (PulseAudio: "),
    ("c", 26, 54, "pCreateDevEnum->CreateClassEnumerator failed, hr=1",
     "audio input: the sound server has no capture source (the monitors of its outputs do not count)"),
    ("a", 41, 84, "pCreateDevEnum->CreateClassEnumerator failed, hr=1",
     "video input: no video device: no /dev/video* node can capture video"),
    ("b", 41, 84, "pCreateDevEnum->CreateClassEnumerator failed, hr=1",
     "video input: no video device: no {devices}/video* node can capture video"),
])
def test_linux_says_what_failed_in_its_own_words(device_services, fake_devices, service, code, reply,
                                                 enumerator_line, words):
    """The reply and the enumerator's line stay as they are; the next line of the same thread
    says what failed as Linux sees it."""
    s = device_services[service]
    since = s.log_size()
    page = s.page()
    page.send(code)
    assert page.recv() == bytes([reply, 0, 0, 0, 0, 0, 0, 0])
    words = "CLive::GetMicName, " + words.format(devices=fake_devices)
    lines = quintar_fixture.wait_for(lambda: s.log_lines(since), lambda ls: any(t.startswith(words) for _, _, t in ls))
    at = next(i for i, (_, _, t) in enumerate(lines) if t.startswith(words))
    level, thread, _ = lines[at]
    before = [line for line in lines[:at] if line[1] == thread][-1]
    assert level == "error" and before[0] == "error"
    assert before[2].startswith("CLive::GetMicName, " + enumerator_line), before
    assert len([t for _, _, t in lines if t.startswith("CLive::GetMicName, ")]) == 2


def test_set_mic_volume(svc):
    page = svc.page()
    for payload, logged in ((text("75"), 75), (b" -12x", -12), (text("abc"), 0)):
        page.send(53, payload)
        assert page.recv() == bytes.fromhex("6b 00 00 00 00 00 00 00")
        svc.wait_log(f"CLive::SetMicVol, to {logged}")
    before = svc.log().count("CLive::SetMicVol")
    page.send(53)
    assert page.recv() == bytes.fromhex("6b 00 00 00 00 00 00 00")
    page.send(53, flag=1)
    assert page.recv() == bytes.fromhex("00 6b 00 00 00 00 00 00")
    page.expect_silence(0.2)
    assert svc.log().count("CLive::SetMicVol") == before


@pytest.mark.parametrize("which", ["with a capture device", "without one"])
def test_get_mic_volume_is_zero_whatever_was_set(device_services, which):
    service = device_services["a" if which == "with a capture device" else "b"]
    page, other = service.page(), service.page()
    # A volume set changes nothing: the service keeps none and leaves the system's alone.
    page.send(53, text("75"))
    assert page.recv() == bytes.fromhex("6b 00 00 00 00 00 00 00")
    page.send(54)
    assert page.recv() == bytes.fromhex("6d 00 00 00 02 00 00 00 30 00")
    page.send(54, flag=1)
    assert page.recv() == bytes.fromhex("00 6d 00 00 00 00 00 02 30 00")
    service.wait_log("CLive::GetMicVol, current vol: 0")
    assert "current vol: 75" not in service.log()
    other.expect_silence(0.2)  # replies go to the asker only


def logged_names(svc, since: int) -> list[str]:
    """The audio names the service logged since byte `since`, in order."""
    prefix = "CLive::RecGetInputDeviceName,type:0, aUtf8Name["
    return [text.split("]=", 1)[1] for _, _, text in svc.log_lines(since) if text.startswith(prefix)]


def names_of(reply: bytes, flag: int = 0) -> int:
    """How many names a reply 53 lists."""
    return struct.unpack(">I" if flag == 1 else "<I", reply[8:12])[0]


@windows_only
@pytest.mark.parametrize("flag", [0, 1])
def test_windows_audio_names_are_the_systems_in_its_order(svc, flag):
    page = svc.page()
    since = svc.log_size()
    page.send(26, flag=flag)
    reply = page.recv()
    names = quintar_fixture.wait_for(lambda: logged_names(svc, since), lambda n: len(n) >= names_of(reply, flag))
    assert KITCHEN in names and "Line In" in names
    # Each name as the system gave it, UTF-8, its length field counting bytes.
    assert reply == name_list(53, names, flag)
    svc.wait_log("CLive::GetMicName, pEnumMoniker->Next failed, hr=1, maybe no more device")


@windows_only
def test_windows_more_than_ten_devices_give_the_first_ten_and_one_warning(sound, services):
    modules = [sound.add_source(f"extra{i}", f"Extra {i:02d}") for i in range(10)]
    try:
        # Started now, so that it sees the new sources.
        s = services.start(env={"PULSE_SERVER": sound.server})
        page = s.page()
        page.send(26)
        reply = page.recv()
        names = quintar_fixture.wait_for(lambda: logged_names(s, 0), lambda n: len(n) >= 10)
        assert len(names) == 10 and reply == name_list(53, names)
        log = s.wait_log("CLive::GetMicName, too much mic, nSize=10")
        assert log.count("too much mic") == 1
    finally:
        for m in modules:
            sound.pactl("unload-module", m)


@windows_only
def test_windows_device_without_a_name_is_left_out_and_logged(sound, services):
    """A DirectShow filter registered in a category without a FriendlyName: the enumerator
    lists it, its name cannot be read. In a machine of its own, whose registry no other test
    shares."""
    s = services.start(env={"PULSE_SERVER": sound.server}, group="nameless-devices")
    for category in ("{860BB310-5D01-11D0-BD3B-00A0C911CE86}", "{33D9A762-90C8-11D0-BD43-00A0C911CE86}"):
        key = rf"HKCR\CLSID\{category}\Instance\Nameless"
        done = subprocess.run(s.command("reg", "add", key, "/v", "CLSID", "/d", "{00000000-0000-0000-0000-000000000001}",
                                        "/f"), env=s.machine_env(), capture_output=True, timeout=60)
        assert done.returncode == 0, done
    failed = "CLive::GetMicName, Read FriendlyName failed, hr=-2147024894"  # ERROR_FILE_NOT_FOUND's HRESULT
    page = s.page()
    # No camera but the nameless one: a list, and an empty one, where the category was empty.
    since = s.log_size()
    page.send(41)
    assert page.recv() == name_list(83, [])
    page.send(41, flag=1)
    assert page.recv() == bytes.fromhex("00 53 01 00 00 00 00 04 00 00 00 00")
    ended = "CLive::GetMicName, pEnumMoniker->Next failed, hr=1, maybe no more device"
    lines = quintar_fixture.wait_for(lambda: [(level, line) for level, _, line in s.log_lines(since)],
                                     lambda got: got.count(("info", ended)) == 2)
    assert lines.count(("error", failed)) == 2
    # Among the sound server's devices it is left out, and the others are listed.
    since = s.log_size()
    page.send(26)
    reply = page.recv()
    names = quintar_fixture.wait_for(lambda: logged_names(s, since), lambda n: len(n) >= names_of(reply))
    assert KITCHEN in names and "Line In" in names and reply == name_list(53, names)
    # Its line comes before the names.
    assert [line for _, _, line in s.log_lines(since)].count(failed) == 1
