"""Where the stop event lives, and the service without one (each case in private /tmp and
/run/user, see stop_event_scenario.py)."""
import pytest

import stop_event_scenario
from quintar_fixture import WINDOWS

pytestmark = pytest.mark.skipif(WINDOWS, reason="the event's place among Linux folders (/run/user, /tmp) and "
                                "their owners; on Windows it is the session's named event (test_lifecycle)")


@pytest.mark.parametrize("place", ["runtime", "foreign_runtime"])
def test_the_event_follows_the_users_own_folder(place):
    """The user's private runtime folder holds it; one of another user is passed over for /tmp."""
    stop_event_scenario.run("two_instances", place)


@pytest.mark.parametrize("place", ["squatted_folder", "linked_folder", "squatted_event", "read_only"])
def test_a_place_not_the_users_own_is_refused_and_the_loop_still_waits(place):
    """Another user's folder or event file, a link, or no place at all: logged, no spin, SIGTERM stops it."""
    stop_event_scenario.run("without_event", place)
