// The configuration tool's window: the device tree with every tracker's
// settings, start and stop of the selected tracker's stream into three
// charts, the 3D view and the yaw, pitch and roll labels, saving the
// settings on the tracker, boresight, calibration and the small dialogs.
//
// Threads: lives in the GUI thread. SensorArray's signals come from its
// worker and arrive queued; the charts and the view are redrawn only by the
// 33 ms redraw timer while a tracker runs.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QItemSelection>
#include <QLabel>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sensor_array.h"
#include "stream_recording.h"
#include "stream_statistics.h"
#include "tracker_settings.h"

class CalibrationDialog;
class ChartScale;
class ChartViewOpenGL;
class OpenGLView;
class QTreeWidgetItem;
class SensorObject;

namespace Ui {
class MainWindow;
class AboutDialog;
class AdditionalComPortsToScanDialog;
}  // namespace Ui

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Rows of a tracker's block below its top-level item.
    enum BlockRow {
        RowSensorConfig = 0,
        RowMagDiv,
        RowFrequency,
        RowAscii,
        RowAutostart,
        RowRaw,
        RowBoresight,
        RowJitterReduction,
        RowFilterProfile
    };

  signals:
    void resetGraph();

  public slots:
    void accValuesChanged(double x, double y, double z);
    void gyrValuesChanged(double x, double y, double z);
    void magValuesChanged(double x, double y, double z);
    void update();
    void eulerOrientationChanged(float yaw, float pitch, float roll);
    void rescanSensors();
    void startStopSensor();
    void itemClicked(const QItemSelection& selected, const QItemSelection& deselected);
    void saveConfigurationToSensor();
    void enableDisplays(int mask);
    void calibrationButtonPressed();
    void boresightSensorHeading();
    void boresightSensorObject();
    void boresightSensorAlignment();
    void enableTextures();
    void focusTreeItem(std::string id, int pos);
    void showFAQDialog();
    void showAboutDialog();
    void addManualDevices();
    void updateAccLabels(float maximum);
    void updateGyrLabels(float maximum);
    void updateMagLabels(float maximum);
    // Device > Record...: asks for a file (.mcap or .csv) and writes the
    // running stream to it; again, it stops and closes the file, as does
    // the end of the stream.
    void recordStream();

  private slots:
    // The worker's stream ended without being asked to (unplugged with
    // reconnect off, failed).
    void streamEnded(SensorArray::EndReason reason, const QString& text);
    // RECONNECTING: the tracker is looked for; RUNNING after it: it is back
    // and the charts, the view and the angles go on by themselves.
    void streamStateChanged(int state);
    void sampleTimestampChanged(uint timestamp);
    // The stream's angles and temperature text are kept here and shown by
    // the redraw timer (the angles on every redraw, the temperature twice a
    // second): set per sample, each label repainted the window up to 100
    // times a second, and every new temperature relaid out the status bar.
    void eulerAnglesArrived(float yaw, float pitch, float roll);
    void temperatureArrived(const QString& text);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // What Start and Save Configuration send, compared to tell unsent edits.
    struct SentState {
        GuiCommon::TrackerSettings settings;
        bool jitterReduction = false;
        bool operator==(const SentState& other) const;
    };
    static SentState sentState(const SensorObject& sensor);
    void rescan(bool askAboutEdits);
    // The trackers whose settings were edited since they were read or sent.
    QStringList trackersWithUnsentEdits() const;
    // Notes the settings of the tracker with this id (all for an empty id)
    // as on the tracker.
    void rememberSent(const std::string& id);
    void buildChartColumn();
    void buildStatusBar();
    void addSensorBlock(SensorObject* sensor);
    void disconnectSensorBlock(QTreeWidgetItem* item, SensorObject* sensor);
    void stopSensor();
    void setTreeWidgetsDisabled(bool disabled);
    void boresight(int mode);
    void updateScaleLabels(ChartScale* scale, float maximum);
    // The unit beside each chart and its time axis at this output rate
    // (none before a start).
    void showChartUnits(bool raw, int frequency);
    void showArrivedAngles();
    void showArrivedTemperature();
    bool isRunning() const;
    // ", reconnects: N, open retries: M" while either is above zero, so a
    // flaky cable shows in the status bar; empty otherwise.
    QString connectionTrouble() const;
    // The Record action's file dialog; empty when cancelled.
    QString askRecordingPath(const QString& id);
    // Detaches and closes the recording, if one runs; a write error is
    // told in a message box. The status bar keeps what it wrote.
    void stopRecording();
    // The recording's samples and gaps in the status bar.
    void showRecording();

    Ui::MainWindow* ui;
    OpenGLView* orientationView = nullptr;
    ChartViewOpenGL* accChart = nullptr;
    ChartViewOpenGL* gyrChart = nullptr;
    ChartViewOpenGL* magChart = nullptr;
    SensorArray sensorArray;
    QLabel statusLabel;
    QLabel temperatureLabel;
    // Beyond the temperature: the rate that arrives and the samples lost.
    QLabel streamLabel;
    // The file being recorded, its samples and gaps; hidden before the
    // first recording.
    QLabel recordLabel;
    QLabel* accScaleLabels[9];
    QLabel* gyrScaleLabels[9];
    QLabel* magScaleLabels[9];
    ChartScale* accScale = nullptr;
    ChartScale* gyrScale = nullptr;
    ChartScale* magScale = nullptr;
    QLabel* accAxisLabel = nullptr;
    QLabel* gyrAxisLabel = nullptr;
    QLabel* magAxisLabel = nullptr;
    std::string selectedSensorId;
    QDialog* aboutDialog = nullptr;
    Ui::AboutDialog* aboutForm = nullptr;
    QDialog* additionalPortsDialog = nullptr;
    Ui::AdditionalComPortsToScanDialog* additionalPortsForm = nullptr;
    CalibrationDialog* calibrationDialog = nullptr;
    QTimer redrawTimer;

    TrackerConfig::StreamStatistics statistics;
    QElapsedTimer streamClock;
    qint64 statisticsShownMs = 0;
    // Arrived since the last redraw; nothing when no new value came.
    std::optional<std::array<float, 3>> arrivedAngles;
    std::optional<QString> arrivedTemperature;
    // The tracker that was started last, for the status bar's messages.
    std::string runningId;
    // Reconnects of the streams of this window, and whether the running
    // one is being looked for.
    int reconnects = 0;
    bool reconnecting = false;
    std::map<std::string, SentState> sentSettings;
    // The running recording, shared with the worker that feeds it.
    std::shared_ptr<TrackerConfig::StreamRecording> recording;
    QString recordFolder;  // where the last recording went
};
