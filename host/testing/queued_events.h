#pragma once
// For tests that check that something does NOT happen: instead of sleeping, run the event loop
// until everything queued so far has been processed, and what that queued in turn, `hops`
// rounds deep. Each round queues a marker behind all pending events and waits until it runs,
// which proves that every event queued before it was delivered.

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>
#include <memory>

namespace chalkor::testing {

// False when a marker did not run within the time limit (the event loop is stuck).
inline bool processQueuedEvents(int hops = 8) {
    for (int i = 0; i < hops; ++i) {
        auto reached = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
        if (!QTest::qWaitFor([&] { return *reached; }, 5000)) return false;
    }
    return true;
}

}  // namespace chalkor::testing
