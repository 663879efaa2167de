// Helpers for driving SensorArray against simulated trackers from the GUI
// thread: waiting while Qt delivers the worker's signals, and recording what
// the worker emitted and what it had to tell the user. Qt Core only, as
// gui_common itself.
#pragma once

#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qt_process_until.h"
#include "quorvane.h"
#include "sensor_array.h"
#include "sensor_config.h"
#include "sim_fixture.h"
#include "tracker_fixture.h"

namespace Quorvane::testing {

using QtWait::processUntil;

// The texts the array gives the program to show, in order.
struct MessageLog {
    explicit MessageLog(SensorArray& array) : array(array) {
        array.setMessageSink([this](const QString& text) { texts.push_back(text); });
    }
    ~MessageLog() { array.setMessageSink(nullptr); }
    SensorArray& array;
    std::vector<QString> texts;
};

// Records the worker's signals in the GUI thread (queued delivery).
struct SignalLog {
    explicit SignalLog(SensorArray& array) {
        QObject::connect(&array, &SensorArray::accDataChanged, &context,
                         [this](double x, double y, double z) {
                             names.push_back("acc");
                             acc.push_back({x, y, z});
                         });
        QObject::connect(&array, &SensorArray::gyroDataChanged, &context,
                         [this](double, double, double) { names.push_back("gyro"); });
        QObject::connect(&array, &SensorArray::magDataChanged, &context,
                         [this](double x, double y, double z) {
                             names.push_back("mag");
                             mag.push_back({x, y, z});
                         });
        QObject::connect(&array, &SensorArray::quaternionChanged, &context,
                         [this](double w, double x, double y, double z) {
                             names.push_back("quat");
                             quat.push_back({w, x, y, z});
                         });
        QObject::connect(&array, &SensorArray::eulerOrientationChanged, &context,
                         [this](float, float, float) { names.push_back("euler"); });
        QObject::connect(&array, &SensorArray::changeTempStatusBar, &context,
                         [this](const QString& text) {
                             names.push_back("temp");
                             temperatures.push_back(text);
                         });
        QObject::connect(&array, &SensorArray::initializeProgressBar, &context,
                         [this](int steps) { progressSize = steps; });
        QObject::connect(&array, &SensorArray::advanceProgressBar, &context,
                         [this](int step) { progress.push_back(step); });
        QObject::connect(&array, &SensorArray::calibrationFinished, &context,
                         [this](bool success) { finished.push_back(success); });
        QObject::connect(&array, &SensorArray::streamEnded, &context,
                         [this](SensorArray::EndReason reason, const QString& text) {
                             endReasons.push_back(reason);
                             streamEnds.push_back(text);
                         });
        QObject::connect(&array, &SensorArray::streamStateChanged, &context,
                         [this](int state) { states.push_back(state); });
        QObject::connect(&array, &SensorArray::openRetried, &context,
                         [this](const QString& text, int) { retries.push_back(text); });
        QObject::connect(&array, &SensorArray::calibrationEnded, &context,
                         [this](bool success, const QString& reason) {
                             calibrationEnds.push_back({success, reason});
                         });
    }
    std::size_t count(const std::string& name) const {
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
    }

    QObject context;  // receivers live in the GUI thread
    std::vector<std::string> names;
    std::vector<std::vector<double>> acc, mag, quat;
    std::vector<QString> temperatures;
    int progressSize = 0;
    std::vector<int> progress;
    std::vector<bool> finished;
    std::vector<QString> streamEnds;
    std::vector<SensorArray::EndReason> endReasons;
    std::vector<int> states;  // FENLARK_STREAM_*, as the worker saw them change
    std::vector<QString> retries;
    std::vector<std::pair<bool, QString>> calibrationEnds;
};

// A link the library is told about (QUORVANE_EXTRA_PORTS) before a stream
// starts and that is moved to a new terminal later, as udev moves the
// /dev/serial/by-id links: a tracker plugged in again under another name
// without changing the environment while the library's search reads it.
class PortLink {
  public:
    PortLink(const std::string& name, const std::string& target)
        : link_(std::filesystem::temp_directory_path() /
                (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(target, link_);
    }
    ~PortLink() {
        std::error_code ignored;
        std::filesystem::remove(link_, ignored);
    }
    std::string path() const { return link_.string(); }
    // Moves the link to target in one step.
    void pointTo(const std::string& target) {
        const std::filesystem::path fresh = link_.string() + ".new";
        std::filesystem::remove(fresh);
        std::filesystem::create_symlink(target, fresh);
        std::filesystem::rename(fresh, link_);
    }

  private:
    std::filesystem::path link_;
};

// Writes a configuration to the simulated tracker through the library.
inline void configure(const sim::TrackerSim& device, const SensorConfig& config) {
    Handle tracker(2);
    ASSERT_EQ(openTracker(tracker, &config, device.devicePath()), 0);
}

// The configuration the simulated tracker holds, read through the library.
inline SensorConfig deviceConfig(const sim::TrackerSim& device) {
    Handle tracker(2);
    SensorConfig config{};
    if (openTracker(tracker, nullptr, device.devicePath()) == 0) fenlarkGetConfig(tracker, &config);
    return config;
}

// One rescan, and whether the list then holds `expected` entries. Not
// repeated: the library's reply deadlines hold on a loaded machine, and a
// tracker that needs more than the array's own second try is a fault to see.
inline bool rescanFinds(SensorArray& array, std::size_t expected) {
    array.rescan();
    return array.sensors().size() == expected;
}

// A SensorArray whose list holds the given simulated trackers, in order, read
// by a rescan. What the rescan had to say is dropped.
inline void scan(SensorArray& array, const std::vector<const sim::TrackerSim*>& devices) {
    std::vector<std::string> paths;
    for (const sim::TrackerSim* d : devices) paths.push_back(d->devicePath());
    listPorts(paths);
    MessageLog messages(array);
    array.rescan();
    unsetenv(kExtraPortsVariable);
}

}  // namespace Quorvane::testing
