// Run mode 1: the magnetometer calibration. The device streams RAW readings
// while the user turns the tracker; 3000 samples taken at rest (|a| near g)
// are fitted (mag_calibration.h) and the result written to the device and
// the entry. Every exit gives the device its settings back while it can be
// reached, and says how the run ended (calibrationEnded). The run's own
// CalibrationSession gets its attitudes as they come and the fit's report.
#include <cmath>
#include <exception>
#include <stdexcept>

#include "mag_calibration.h"
#include "sample_rules.h"
#include "sensor_array.h"
#include "tracker_settings.h"

namespace {

constexpr uint32_t kWaitMs = 20;
// Progress steps: the fit's four stages and the writing after it; an
// aborted collection adds kAbortSteps.
constexpr int kStageSteps = 100;
constexpr int kAbortSteps = 500;

// The tracker went away in the middle of the run.
struct TrackerGone : std::runtime_error {
    TrackerGone()
        : std::runtime_error(
              SensorArray::endText(SensorArray::EndReason::Disconnected).toStdString()) {}
};

}  // namespace

void SensorArray::advanceProgress(int steps) {
    progressCount += steps;
    emit advanceProgressBar(progressCount);
}

void SensorArray::collectCalibrationData(std::vector<SensorSample>& samples, CalibrationData cal) {
    samples.clear();
    samples.reserve(GuiCommon::kCalibrationSamples);
    GuiCommon::NewSampleGate gate;
    int accepted = 0;
    while (runFlag && accepted < GuiCommon::kCalibrationSamples) {
        if (trackerGone()) throw TrackerGone();
        if (!fenlarkWaitForData(handle, kWaitMs)) continue;
        SensorSample s;
        fenlarkGetData(handle, &s);
        // Each new sample is judged once; one taken while the tracker is
        // accelerated is not kept and moves nothing.
        while (gate.accept(s.timestamp) && accepted < GuiCommon::kCalibrationSamples) {
            const std::array<float, 3> a = GuiCommon::calibratedAcceleration(s.acc, cal);
            const float n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
            if (GuiCommon::withinGravityTolerance(GuiCommon::gravityDeviation(n))) {
                for (int i = 0; i < 3; ++i) s.acc[i] = a[i];
                samples.push_back(s);
                runSession->add(s);
                ++accepted;
                advanceProgress(1);
            }
            fenlarkGetData(handle, &s);
        }
    }
}

std::shared_ptr<GuiCommon::CalibrationSession> SensorArray::beginCalibrationSession() {
    std::lock_guard<std::mutex> lock(sessionMutex);
    nextSession = std::make_shared<GuiCommon::CalibrationSession>();
    return nextSession;
}

bool SensorArray::fitMagnetometerCalibration(const std::vector<SensorSample>& samples,
                                             CalibrationData* cal) {
    const SensorObject* entry = entryAt(calibrationIndex);
    const int magDiv = entry ? entry->getMagDiv() : 3;
    const GuiCommon::MagCalibration fit =
        GuiCommon::fitMagnetometer(samples, magDiv, [this] { advanceProgress(kStageSteps); });
    std::copy(fit.MR, fit.MR + 9, cal->MR);
    std::copy(fit.Mb, fit.Mb + 3, cal->Mb);
    std::copy(fit.Mk, fit.Mk + 3, cal->Mk);
    return fit.plausible;
}

void SensorArray::calibrationRun() {
    {
        // This run's record: the one handed out for it, else its own.
        std::lock_guard<std::mutex> lock(sessionMutex);
        runSession = nextSession ? std::move(nextSession)
                                 : std::make_shared<GuiCommon::CalibrationSession>();
        nextSession.reset();
    }
    if (runFlag) {
        emit calibrationEnded(false, QStringLiteral("a run is already active"));
        return;
    }
    SensorObject* entry = entryAt(calibrationIndex);
    if (!handle || !entry) {
        calibrationIndex = -1;
        runFlag = false;
        emit calibrationEnded(false, QStringLiteral("no tracker to calibrate"));
        return;
    }
    const std::string port = entry->getPort();
    if (!openDevice(port)) {
        calibrationIndex = -1;
        runFlag = false;
        emit calibrationEnded(false, couldNotOpen(port));
        return;
    }
    progressCount = 0;
    runFlag = !stopRequested;
    emit initializeProgressBar(kCalibrationSteps);

    const SensorConfig restore = GuiCommon::encodeConfiguration(entry->settings());
    bool configured = false;  // the device has the calibration configuration
    QString reason;
    bool success = false;
    try {
        SensorConfig device;
        fenlarkGetConfig(handle, &device);
        const SensorConfig calibrating =
            GuiCommon::calibrationConfiguration(device, entry->getMagDiv(), entry->getFreq());
        CalibrationData cal;
        fenlarkGetCalib(handle, &cal);
        configured = true;
        fenlarkSetConfig(handle, &calibrating);
        // An unplug ends the run: its samples must come from one attitude
        // record, not from a tracker found again in another pose.
        fenlarkSetReconnect(handle, 0, 0);
        const int started = fenlarkStart(handle);
        if (started != 1) {
            fenlarkSetConfig(handle, &restore);
            closeQuietly();
            advanceProgress(kCalibrationSteps);
            runFlag = false;
            calibrationIndex = -1;
            emit calibrationEnded(false, QStringLiteral("the tracker did not start"));
            return;
        }
        std::vector<SensorSample> samples;
        collectCalibrationData(samples, cal);
        QThread::msleep(10);
        fenlarkStop(handle);
        if (!runFlag) {
            fenlarkSetConfig(handle, &restore);
            closeQuietly();
            advanceProgress(kAbortSteps);
            calibrationIndex = -1;
            emit calibrationEnded(false, QStringLiteral("calibration aborted"));
            return;
        }
        const CalibrationData before = cal;
        success = fitMagnetometerCalibration(samples, &cal);
        if (success) fenlarkSetCalib(handle, &cal);
        // The one verdict of this run, in place before anyone is told it ended.
        runSession->finish(GuiCommon::assessCalibration(samples, runSession->coverage(),
                                                        entry->getMagDiv(), before, cal, success));
        fenlarkSetConfig(handle, &restore);
        fenlarkClose(handle);
        if (success) {
            entry->setMR(cal.MR);
            entry->setMb(cal.Mb);
            entry->setMk(cal.Mk);
        }
        advanceProgress(kStageSteps);
    } catch (const std::exception& e) {
        reason = failureText(e.what());
        stopQuietly();
        if (configured) {
            try {
                fenlarkSetConfig(handle, &restore);
            } catch (const std::exception&) {
                // Unreachable: nothing can be given back.
            }
        }
        closeQuietly();
        // Past the end of the progress, so no one waits for more steps.
        advanceProgress(kCalibrationSteps);
        runFlag = false;
        calibrationIndex = -1;
        emit calibrationEnded(false, reason);
        return;
    }
    runFlag = false;
    calibrationIndex = -1;
    emit calibrationFinished(success);
    emit calibrationEnded(success, success ? QString() : QStringLiteral("implausible fit"));
}
