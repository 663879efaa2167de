// The GUI programs' single point of access to the device library: the list
// of known trackers, their configuration, and a worker thread that streams
// the current tracker's samples as Qt signals, runs the magnetometer
// calibration, or streams only its orientation (mouse emulator).
//
// Threads: every operation is called from the GUI thread; the run functions
// run in the worker thread and emit the signals there (queued to the
// windows). The GUI thread uses the library handle only while the worker is
// stopped (operations that open the device stop it first), except boresight.
// runFlag, mode, calibrationIndex and progressCount are atomics; the list
// changes only while the worker is stopped: the operations that change it
// stop the worker first. Entries are handed out as QPointer, which turns
// null when a rescan or a change of the additional ports deletes the entry.
//
// gui_common needs no Qt Widgets: what a rescan or a boresight has to tell
// the user goes to the message sink the program sets (a message box in the
// programs, a list in the tests).
#pragma once

#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calibration_session.h"
#include "quorvane.h"
#include "sample_sink.h"
#include "sensor_object.h"

class SensorArray : public QThread {
    Q_OBJECT

  public:
    // Run modes executed by the next run.
    enum Mode { Streaming = 0, Calibration = 1, OrientationOnly = 2 };
    // Why a streaming or orientation-only run ended without being asked to.
    enum class EndReason {
        NoTracker,     // no entry was selected
        CouldNotOpen,  // the port could not be opened or did not identify
        Disconnected,  // the port hung up and reconnect was off
        Failed         // a device command failed
    };
    Q_ENUM(EndReason)
    using MessageSink = std::function<void(const QString&)>;
    // Progress steps of a whole calibration run.
    static constexpr int kCalibrationSteps = 3500;

    SensorArray();
    // Stops the worker as stopPolling does, then releases the handle and the list.
    ~SensorArray() override;

    // Where the texts for the user go (rescan, boresight); without one they
    // go to the log.
    void setMessageSink(MessageSink sink);

    // Stops the worker and rebuilds the list from a device scan plus the
    // entries of the additional ports, reading every setting from the devices.
    void rescan();
    // Stops the worker and adds an entry for every port of the
    // comma-separated list (see GuiCommon::portPath); an empty list removes
    // every such entry.
    void setAdditionalPorts(std::string portList);
    // Stops the worker and appends an entry of the additional ports unless
    // one has this port.
    void addManualPort(std::string port);
    std::vector<QPointer<SensorObject>> sensors() const;
    // The first entry with this id; null for an empty id or none.
    QPointer<SensorObject> findSensor(std::string id) const;
    // Stops the worker and makes the last entry with this id current; false
    // for an empty id or none.
    bool selectSensor(std::string id);
    QPointer<SensorObject> currentSensor() const;
    // Sends the settings of the entries with this id (all for an empty id)
    // to their devices, saving them there if save. False when a device could
    // not be opened or a command failed.
    bool transmitConfiguration(std::string id, bool save);
    // Ends the worker thread; returns once it has ended, also when the
    // request comes while it is still opening the device.
    void stopPolling();
    bool isCalibrationPending() const;
    // Whether the running tracker's stream is stalled (started, no data for
    // a while). Any thread; does not block.
    bool streamStalled() const;
    // Boresights the streaming tracker (1 heading, 2 object, 3 alignment).
    bool boresight(int mode);
    // Chooses the entry with this id (the current one for an empty id) for
    // a magnetometer calibration by the next run.
    bool prepareCalibration(std::string id);
    void setMode(int mode);
    // Whether the streaming and orientation-only runs look for an unplugged
    // tracker until it is back (on by default) or end with
    // EndReason::Disconnected. The calibration run never does, nor a stream
    // in ASCII output (the library sees no packets in it: it would look
    // silent). Takes effect at the next start.
    void setReconnect(bool on) { reconnect = on; }
    bool selectSensor(int index);

    // Whether a run function is between opening and closing the device.
    bool isPolling() const { return runFlag; }
    int calibrationProgress() const { return progressCount; }
    // Opens that needed a second try since this array was made: a count
    // that keeps growing points at a flaky cable or port. Any thread.
    int openRetries() const { return openRetryCount; }
    // The words of a stream end for the status bar ("tracker disconnected").
    static QString endText(EndReason reason);
    // A fresh record for the next calibration run, which fills it and no
    // other: its attitudes while collecting, then the report of its fit.
    // Call while the worker is stopped, before starting the run; a run
    // started without one keeps its own.
    std::shared_ptr<GuiCommon::CalibrationSession> beginCalibrationSession();
    // Where the streaming run hands every sample it takes from its next
    // round on (within 20 ms); null detaches. The worker keeps its own
    // reference while it uses the sink, so a sink detached during a round
    // may still get that round's samples. Any thread; does not block
    // beyond a short lock.
    void setSampleSink(std::shared_ptr<GuiCommon::SampleSink> sink);

  signals:
    void accDataChanged(double acc_x, double acc_y, double acc_z);
    void gyroDataChanged(double gyro_x, double gyro_y, double gyro_z);
    void magDataChanged(double mag_x, double mag_y, double mag_z);
    void quaternionChanged(double q_w, double q_x, double q_y, double q_z);
    void eulerOrientationChanged(float yaw, float pitch, float roll);
    void changeTempStatusBar(QString newText);
    void advanceProgressBar(int step);
    void initializeProgressBar(int numberOfSteps);
    void calibrationFinished(bool success);
    // The streaming or orientation-only run ended without being asked to:
    // why, and the words for the user ("could not open <port>: <reason>",
    // "tracker disconnected", "tracker failed: <message>").
    void streamEnded(SensorArray::EndReason reason, QString text);
    // The running stream's state changed (FENLARK_STREAM_RUNNING, _STALLED,
    // _RECONNECTING): the first RUNNING after the start, each change after.
    void streamStateChanged(int state);
    // An open failed and is tried once more; text says which port and why,
    // retries is openRetries() after it.
    void openRetried(QString text, int retries);
    // Once at every end of a calibration run, whichever way it ended; reason
    // is empty on success.
    void calibrationEnded(bool success, QString reason);
    // The device timestamp of every streamed sample (units of 100 us).
    void sampleTimestampChanged(uint timestamp);

  protected:
    void run() override;

  private:
    struct ScanRecord {
        std::string port;
        bool additional;
    };

    // The current entry with its port opened for a run loop; null, with
    // streamEnded saying why unless a stop was asked for, when there is no
    // entry or its port can't be opened.
    SensorObject* openCurrentForRun();
    void streamingLoop();
    void orientationLoop();
    // The body both run loops share: until a stop is asked for or the tracker
    // goes, runs eachRound, waits for data and hands every new sample to
    // onSample, and tells every change of the stream state. True when it
    // ended on its own (the tracker is gone), false after a stop request.
    bool pumpSamples(const std::function<void()>& eachRound,
                     const std::function<void(const FenlarkSampleEx&)>& onSample);
    void calibrationRun();
    void collectCalibrationData(std::vector<SensorSample>& samples, CalibrationData cal);
    bool fitMagnetometerCalibration(const std::vector<SensorSample>& samples, CalibrationData* cal);

    // Reads one scanned device into a new entry; null when it cannot be opened.
    SensorObject* readDevice(const ScanRecord& record);
    // fenlarkOpen, once more after a failure (counted in openRetries): the
    // library already gives the identification a second attempt; this try
    // covers a failure after it (the configuration or flags read at open)
    // and a port that was released an instant ago. Not tried again when a
    // stop is requested. On failure openProblem holds the library's reason
    // for the last try.
    bool openDevice(const std::string& port, const SensorConfig* config = nullptr);
    // "could not open PORT: reason", for the run functions' end signals.
    QString couldNotOpen(const std::string& port) const;
    void closeQuietly();
    void stopQuietly();
    // Why a run ended on an exception: the unplug or the failure's message.
    EndReason failureReason() const;
    QString failureText(const char* what) const;
    // Ends a streaming or orientation-only run on its own.
    void endStream(EndReason reason, const QString& text);
    void tell(const QString& text);
    // Why the last openDevice failed, from the library ("permission denied
    // on /dev/ttyACM0: ..."); empty when it did not say. Written by the
    // thread that opens, read by the GUI thread only while the worker is
    // stopped (rescan).
    QString openProblem;
    bool trackerGone() const;
    // Emits the signals of one sample of the streaming loop.
    void emitSample(const SensorSample& sample, bool raw);
    void advanceProgress(int steps);
    SensorObject* entryAt(int index) const;
    VirtualFenlark* handle;
    std::atomic<bool> runFlag{false};
    std::vector<SensorObject*> sensorList;
    unsigned currentIndex = 0;
    std::atomic<int> calibrationIndex{-1};
    std::atomic<int> progressCount{0};
    std::atomic<int> mode{Streaming};
    std::atomic<int> openRetryCount{0};
    std::atomic<bool> reconnect{true};
    MessageSink messageSink;

    // Set by stopPolling until the worker has ended, so a run that is still
    // opening the device does not go on streaming.
    std::atomic<bool> stopRequested{false};
    // Held by run() while it executes: stopPolling takes it after the
    // thread ended, which orders everything the run wrote before the GUI
    // thread's next reads for any observer (ThreadSanitizer included).
    std::mutex runMutex;

    // The record handed out for the next calibration run (GUI thread), and
    // the one the running calibration fills (worker thread only).
    std::mutex sessionMutex;
    std::shared_ptr<GuiCommon::CalibrationSession> nextSession;
    std::shared_ptr<GuiCommon::CalibrationSession> runSession;

    // setSampleSink's sink (any thread), copied by the worker each round.
    std::mutex sinkMutex;
    std::shared_ptr<GuiCommon::SampleSink> sampleSink;
};
