"""How many times longer than on a quiet 8-core machine a wait may take here. The test run sets
OMBREVIA_TEST_TIME_FACTOR for the machine it runs on (tests/support/time_factor.sh); a script run
by hand waits as on that machine."""

import os

FACTOR = max(1, int(os.environ.get("OMBREVIA_TEST_TIME_FACTOR") or 1))


def scaled(seconds):
    return seconds * FACTOR
