import sys
from pathlib import Path

import pytest

# The end-to-end fixture: the real quintar in a temporary service folder, real pages.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

import quintar_fixture  # noqa: E402


@pytest.fixture
def services(tmp_path):
    """services.start(config=..., files=...); every service started is stopped at the end."""
    started = []

    class Factory:
        def start(self, root=None, **kwargs):
            svc = quintar_fixture.start_service(root or tmp_path / f"s{len(started)}", **kwargs)
            started.append(svc)
            return svc

    yield Factory()
    for svc in started:
        svc.stop()
