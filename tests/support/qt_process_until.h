// Waiting in the GUI thread while Qt delivers events. Qt Core only, for test
// programs without widgets; qt_wait.h adds the message boxes.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <thread>

namespace QtWait {

// Runs the GUI thread's event loop until condition holds; false when the
// (generous) patience ran out.
template <typename Condition>
bool processUntil(Condition condition,
                  std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace QtWait
