"""The optional media-server module Glimmer.DLL: started at start-up, stopped at shutdown.

The stand-in modules (tests/fakes/GlimmerModule.cpp) leave glimmer.started and
glimmer.stopped beside themselves when the service calls them."""

import pytest

import quintar_fixture
from quintar_fixture import TESTLIBS_DIR

GLIMMER = (TESTLIBS_DIR / "Glimmer.DLL").read_bytes()
GLIMMER_NO_START = (TESTLIBS_DIR / "GlimmerNoStart.DLL").read_bytes()


@pytest.fixture(scope="module")
def glimmer_services(tmp_path_factory):
    """One service per kind of module folder, by name."""
    setups = {
        "module": dict(files={"Glimmer.DLL": GLIMMER}),
        "none": dict(),
        "start_fails": dict(files={"Glimmer.DLL": GLIMMER}, env={"GLIMMER_START_RESULT": "0"}),
        "no_start": dict(files={"Glimmer.DLL": GLIMMER_NO_START}),
        "not_a_module": dict(files={"Glimmer.DLL": b"MZ not an ELF file"}),
    }
    with quintar_fixture.started_together(tmp_path_factory.mktemp("glimmer"), setups) as started:
        yield started


def called(svc, marker):
    return (svc.folder / marker).exists()


def serves_pages(svc):
    page = svc.page()
    page.send(13)
    return page.recv()[:2] == b"\x18\x00"


def module_path(svc):
    return svc.folder_text + "Glimmer.DLL"


def test_module_is_started_at_start_up_and_stopped_at_shutdown(glimmer_services):
    svc = glimmer_services["module"]
    assert called(svc, "glimmer.started")
    assert not called(svc, "glimmer.stopped")
    assert serves_pages(svc)
    assert svc.stop() == 0
    assert called(svc, "glimmer.stopped")
    log = svc.log()
    assert "can't load" not in log and "error when start media server" not in log


@pytest.mark.parametrize("name", ["none", "not_a_module"])
def test_without_a_loadable_module_the_service_runs_on(glimmer_services, name):
    svc = glimmer_services[name]
    svc.wait_log(f"can't load {module_path(svc)}")
    assert serves_pages(svc)
    assert svc.stop() == 0


def test_a_failed_start_is_logged_and_still_stopped(glimmer_services):
    svc = glimmer_services["start_fails"]
    svc.wait_log("error when start media server:0")
    assert called(svc, "glimmer.started")
    assert serves_pages(svc)
    assert svc.stop() == 0
    assert called(svc, "glimmer.stopped")


def test_without_startGlimmer_nothing_is_called(glimmer_services):
    svc = glimmer_services["no_start"]
    svc.wait_log("can't get proc address of startGlimmer")
    assert serves_pages(svc)
    assert svc.stop() == 0
    assert not called(svc, "glimmer.stopped")
