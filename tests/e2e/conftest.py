import pytest

import quintar_fixture
import xvfb


@pytest.fixture
def services(tmp_path):
    """Start services with services.start(config=..., files=...); all are stopped at the end."""
    started = []

    class Factory:
        def start(self, **kwargs):
            n = len(started)
            svc = quintar_fixture.start_service(tmp_path / f"s{n}", **kwargs)
            started.append(svc)
            return svc

    yield Factory()
    for svc in started:
        svc.stop()


@pytest.fixture
def page(svc):
    """One page of the test file's own `svc` service, closed after the test."""
    p = svc.page()
    yield p
    p.close()


@pytest.fixture(scope="module")
def display(request):
    """A private Xvfb display for the test file: an xvfb.Display, or the file's DISPLAY_CLASS."""
    d = getattr(request.module, "DISPLAY_CLASS", xvfb.Display)()
    yield d
    d.stop()
