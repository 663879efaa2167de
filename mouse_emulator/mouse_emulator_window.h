// The mouse emulator's window: starts and stops a tracker's orientation
// stream and moves the pointer from its yaw and pitch.
#pragma once

#include <QMainWindow>
#include <QRect>
#include <QString>
#include <memory>

#include "pointer_backend.h"
#include "sensor_array.h"
#include "status_line.h"

class QKeyEvent;

namespace Ui {
class MainWindow;
}

class QuorvaneMouseEmulatorWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit QuorvaneMouseEmulatorWindow(QWidget* parent = nullptr);
    ~QuorvaneMouseEmulatorWindow() override;

  public slots:
    // Only the orientation streams; these stay for connections by name.
    void accValuesChanged(double, double, double) {}
    void gyrValuesChanged(double, double, double) {}
    void magValuesChanged(double, double, double) {}
    void eulerOrientationChanged(float yaw, float pitch, float roll);
    void rescanSensors();
    void startStopSensor();

  protected:
    // S starts or stops the tracker, Escape closes the window.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void stopSensor();
    // The worker ended on its own (unplugged with reconnect off, failed):
    // tell it and offer Start.
    void streamEnded(SensorArray::EndReason reason, const QString& text);
    // While the tracker is looked for after an unplug the status says so;
    // when it is back the pointer moves on without a click.
    void streamStateChanged(int state);
    void showSensorState(const QString& text);
    void setUpPointerBackend();
    void reportMissingPointer();

    Ui::MainWindow* ui;
    SensorArray sensorArray;
    int cursorX;
    int cursorY;
    QRect screen;

    MouseEmulator::PointerSetup pointer;
    // The status, in two lines of the narrow window; which backend moves the
    // pointer is in its tooltip.
    MouseEmulator::StatusLine* statusLine = nullptr;
    // The id of the tracker started last, for the status bar.
    QString runningId;
    bool reconnecting = false;
    int reconnects = 0;
};
