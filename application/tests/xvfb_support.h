#pragma once
// What the end-to-end tests under a virtual X server share: a missing tool skips the test, and
// under CI=true fails it, since a check that did not run proves nothing.

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

namespace chalkor::test {

inline bool inCi() {
    return qEnvironmentVariable("CI") == "true";
}

}  // namespace chalkor::test

#define SKIP_OR_FAIL(why)                                                  \
    do {                                                                   \
        if (::chalkor::test::inCi()) FAIL() << why << " (CI requires it)"; \
        GTEST_SKIP() << why;                                               \
    } while (0)
