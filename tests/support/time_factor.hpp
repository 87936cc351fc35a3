#pragma once
// How many times longer than on a quiet 8-core machine a test's wait may take here: the test run
// sets OMBREVIA_TEST_TIME_FACTOR for the machine it runs on (tests/support/time_factor.sh); a test
// run by hand waits as on that machine.
#include <chrono>
#include <cstdlib>
#include <string>

namespace ombrevia::test {

inline int time_factor() {
    const char* text = std::getenv("OMBREVIA_TEST_TIME_FACTOR");
    const int factor = text ? std::atoi(text) : 1;
    return factor < 1 ? 1 : factor;
}

template <class Rep, class Period>
std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> limit) {
    return limit * time_factor();
}

} // namespace ombrevia::test
