// The worker's streaming loop and orientation-only loop. Both wait for the
// library's samples instead of polling and take every new one when they
// wake, so none is lost up to the line's limit. Both turn the library's
// reconnect on: an unplugged tracker is looked for until it is back or the
// user stops, and the windows are told the stream's state meanwhile.
#include <exception>

#include "sample_rules.h"
#include "sensor_array.h"
#include "tracker_settings.h"

namespace {

// Longest wait for a sample: bounds how late a stop request or a boresight
// toggle is noticed.
constexpr uint32_t kWaitMs = 20;

// The device matrices' value while only the orientation streams.
constexpr float kOrientationGain = 0.68f;

}  // namespace

void SensorArray::emitSample(const SensorSample& s, bool raw) {
    using GuiCommon::withoutMissing;
    float euler[3];
    fenlarkEulerOri(&s, euler);
    emit accDataChanged(withoutMissing(s.acc[0]), withoutMissing(s.acc[1]),
                        withoutMissing(s.acc[2]));
    emit gyroDataChanged(withoutMissing(s.gyr[0]), withoutMissing(s.gyr[1]),
                         withoutMissing(s.gyr[2]));
    emit magDataChanged(withoutMissing(s.mag[0]), withoutMissing(s.mag[1]),
                        withoutMissing(s.mag[2]));
    emit quaternionChanged(withoutMissing(s.quat[0]), withoutMissing(s.quat[1]),
                           withoutMissing(s.quat[2]), withoutMissing(s.quat[3]));
    emit eulerOrientationChanged(euler[0], euler[1], euler[2]);
    emit changeTempStatusBar(
        QString::fromStdString(GuiCommon::temperatureText(s.temperature, raw)));
    emit sampleTimestampChanged(s.timestamp);
}

SensorObject* SensorArray::openCurrentForRun() {
    // The list changes only while the worker is stopped: the entry lives as
    // long as this run.
    SensorObject* entry = currentSensor();
    if (!entry) {
        endStream(EndReason::NoTracker, QString());
        return nullptr;
    }
    const std::string port = entry->getPort();
    if (!openDevice(port)) {
        runFlag = false;
        if (!stopRequested) endStream(EndReason::CouldNotOpen, couldNotOpen(port));
        return nullptr;
    }
    return entry;
}

void SensorArray::setSampleSink(std::shared_ptr<GuiCommon::SampleSink> sink) {
    std::lock_guard lock(sinkMutex);
    sampleSink = std::move(sink);
}

bool SensorArray::pumpSamples(const std::function<void()>& eachRound,
                              const std::function<void(const FenlarkSampleEx&)>& onSample) {
    GuiCommon::NewSampleGate gate;
    int shownState = FENLARK_STREAM_STOPPED;
    runFlag = !stopRequested;
    while (runFlag) {
        eachRound();
        const int state = fenlarkGetStreamState(handle);
        if (state == FENLARK_STREAM_PORT_GONE) return true;
        if (state != shownState) {
            shownState = state;
            emit streamStateChanged(state);
        }
        // While reconnecting this waits its whole timeout: the loop still
        // notices a stop within kWaitMs.
        if (!fenlarkWaitForData(handle, kWaitMs)) continue;
        // Everything new since the last round; a repeat of the newest ends it.
        FenlarkSampleEx s;
        fenlarkGetDataEx(handle, &s);
        while (gate.accept(s.sample.timestamp)) {
            onSample(s);
            fenlarkGetDataEx(handle, &s);
        }
    }
    return false;
}

void SensorArray::streamingLoop() {
    if (!handle) return;
    SensorObject* entry = openCurrentForRun();
    if (!entry) return;
    bool gone = false;
    QString failure;
    try {
        fenlarkSetJitterStatus(handle, entry->isEnabledJitterReduction());
        bool boresight = entry->isEnabledBoresight();
        fenlarkSetBoresight(handle, boresight);
        fenlarkSetFilterProfile(handle, entry->getFilterProfile());
        // An ASCII stream brings the library no packets: it would look
        // silent and be searched for again and again.
        fenlarkSetReconnect(handle, reconnect && !entry->isEnabledAscii() ? 1 : 0, 0);
        fenlarkStart(handle);
        std::shared_ptr<GuiCommon::SampleSink> sink;
        gone = pumpSamples(
            [&] {
                {
                    std::lock_guard lock(sinkMutex);
                    sink = sampleSink;
                }
                if (sink) sink->idle();
                // Re-read every round, so toggling it takes effect while streaming.
                // Not while the tracker is being looked for: the library
                // writes the state back when it is found.
                if (entry->isEnabledBoresight() != boresight &&
                    fenlarkGetStreamState(handle) != FENLARK_STREAM_RECONNECTING) {
                    boresight = !boresight;
                    fenlarkSetBoresight(handle, boresight);
                }
            },
            [&](const FenlarkSampleEx& s) {
                if (sink) sink->add(s);
                emitSample(s.sample, entry->isEnabledRaw());
            });
        fenlarkStop(handle);
    } catch (const std::exception& e) {
        failure = failureText(e.what());
        gone = failureReason() == EndReason::Disconnected;
        stopQuietly();
    }
    closeQuietly();
    runFlag = false;
    if (gone)
        endStream(EndReason::Disconnected, QString());
    else if (!failure.isEmpty())
        endStream(EndReason::Failed, failure);
}

void SensorArray::orientationLoop() {
    if (!handle) return;
    SensorObject* entry = openCurrentForRun();
    if (!entry) return;
    bool gone = false;
    QString failure;
    // What the device had; given back on every exit while it can be reached.
    SensorConfig saved{};
    float ka[9], kg[9];
    int kaStatus = 0, kgStatus = 0;
    bool changed = false;
    try {
        fenlarkGetConfig(handle, &saved);
        fenlarkGetKa(handle, ka);
        kaStatus = fenlarkGetKaStatus(handle);
        fenlarkGetKg(handle, kg);
        kgStatus = fenlarkGetKgStatus(handle);

        const SensorConfig working =
            GuiCommon::orientationConfiguration(saved, entry->getMagDiv(), entry->getFreq());
        const float gain[9] = {kOrientationGain, 0, 0, 0, kOrientationGain, 0, 0, 0,
                               kOrientationGain};
        changed = true;
        fenlarkSetConfig(handle, &working);
        fenlarkSetKa(handle, gain);
        fenlarkSetKaStatus(handle, 1);
        fenlarkSetKg(handle, gain);
        fenlarkSetKgStatus(handle, 1);
        fenlarkSetJitterStatus(handle, entry->isEnabledJitterReduction());
        // A tracker found again gets the working settings back from the
        // library, so the pointer moves on as before.
        fenlarkSetReconnect(handle, reconnect ? 1 : 0, 0);
        fenlarkStart(handle);
        gone = pumpSamples([] {},
                           [&](const FenlarkSampleEx& s) {
                               float euler[3];
                               fenlarkEulerOri(&s.sample, euler);
                               emit eulerOrientationChanged(euler[0], euler[1], euler[2]);
                           });
        fenlarkStop(handle);
    } catch (const std::exception& e) {
        failure = failureText(e.what());
        gone = failureReason() == EndReason::Disconnected;
        stopQuietly();
    }
    if (changed) {
        try {
            fenlarkSetKa(handle, ka);
            fenlarkSetKaStatus(handle, kaStatus);
            fenlarkSetKg(handle, kg);
            fenlarkSetKgStatus(handle, kgStatus);
            fenlarkSetConfig(handle, &saved);
        } catch (const std::exception&) {
            // Unreachable (unplugged, or closed by the stop of a gone tracker):
            // nothing more can be given back.
        }
    }
    closeQuietly();
    runFlag = false;
    if (gone)
        endStream(EndReason::Disconnected, QString());
    else if (!failure.isEmpty())
        endStream(EndReason::Failed, failure);
}
