/*
 * Connects the window's buttons and keys to a SensorArray and a pointer backend. The constructor
 * wires the signals, scans for trackers, records the primary screen's rectangle and picks the
 * backend. Start connects the orientation signal and starts the worker thread; each yaw and pitch
 * it delivers is mapped onto the recorded rectangle and handed to the backend. Every stop
 * disconnects the orientation signal before stopPolling and clears the reconnect flag that
 * streamStateChanged uses to report one loss per unplug. Messages go to the two-line status label
 * and to untitled modal boxes.
 */
#include "mouse_emulator_window.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <optional>

#include "message_box.h"
#include "port_problems.h"
#include "ui_mouse_emulator_window.h"

namespace {

// QRect keeps right and bottom as the last column and row, the same convention ScreenArea uses, so
// the values pass over unchanged: a 1920x1080 screen at (0,0) gives right 1919 and bottom 1079.
MouseEmulator::ScreenArea areaOf(const QRect& r) {
    return {r.left(), r.top(), r.right(), r.bottom()};
}

// Without a primary screen this returns a null QRect, whose right and bottom are -1, so the
// mapping sees a width and height of 0.
QRect primaryScreenGeometry() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect();
}

// This is the whole virtual desktop across all screens, which is handed to setUpPointer; the
// mapping itself only ever uses the primary screen's rectangle.
QRect desktopGeometry() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->virtualGeometry() : QRect();
}

// A modal box without title, as every message of the GUI programs.
int showBox(QMessageBox::Icon icon, const QString& text, const QString& informative,
            const QString& details = QString(),
            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::StandardButton defaultButton = QMessageBox::Ok) {
    QMessageBox box;
    box.setIcon(icon);
    box.setWindowTitle(QString());
    box.setText(text);
    box.setInformativeText(informative);
    box.setDetailedText(details);
    box.setStandardButtons(buttons);
    box.setDefaultButton(defaultButton);
    // exec blocks in a nested event loop until a button is chosen and returns that button's
    // StandardButton value, which rescanSensors compares with QMessageBox::No.
    return box.exec();
}

}  // namespace

QuorvaneMouseEmulatorWindow::QuorvaneMouseEmulatorWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), screen() {
    ui->setupUi(this);
    // The label is parented to the status bar, which deletes it along with itself, so only this
    // raw pointer is kept.
    statusLine = new MouseEmulator::StatusLine(ui->statusbar);
    statusLine->setObjectName(QStringLiteral("statusLine"));
    // The grip would take a third of the narrow status line's width.
    ui->statusbar->setSizeGripEnabled(false);
    ui->statusbar->addWidget(statusLine, 1);
    cursorX = cursorY = 0;
    connect(ui->rescanSensorsButton, &QPushButton::pressed, this,
            &QuorvaneMouseEmulatorWindow::rescanSensors);
    connect(ui->startSensorButton, &QPushButton::pressed, this,
            &QuorvaneMouseEmulatorWindow::startStopSensor);
    connect(ui->cancelButton, &QPushButton::pressed, this, &QWidget::close);
    // These signals come from the sensor's worker. streamStateChanged therefore checks isRunning
    // itself, because a queued state can still arrive after a stop.
    connect(&sensorArray, &SensorArray::streamEnded, this,
            &QuorvaneMouseEmulatorWindow::streamEnded);
    connect(&sensorArray, &SensorArray::streamStateChanged, this,
            &QuorvaneMouseEmulatorWindow::streamStateChanged);
    sensorArray.setMessageSink(GuiCommon::showMessage);
    // The scan runs before the backend is set up, so a missing tracker is reported ahead of any
    // pointer warning.
    rescanSensors();
    screen = primaryScreenGeometry();
    setUpPointerBackend();
}

QuorvaneMouseEmulatorWindow::~QuorvaneMouseEmulatorWindow() {
    // The orientation slot is cut before the worker is stopped, and ui is deleted only after
    // stopPolling has returned.
    disconnect(&sensorArray, &SensorArray::eulerOrientationChanged, this,
               &QuorvaneMouseEmulatorWindow::eulerOrientationChanged);
    sensorArray.stopPolling();
    delete ui;
}

void QuorvaneMouseEmulatorWindow::setUpPointerBackend() {
    // pointer.backend is never null after this call, because setUpPointer falls back to the cursor
    // warp on every path that does not return a virtual pointer; eulerOrientationChanged relies on
    // this.
    pointer =
        MouseEmulator::setUpPointer(QGuiApplication::platformName(), areaOf(desktopGeometry()));
    statusLine->setNote(pointer.label);
    // A stuck pointer is reported in preference to a missing requested one. A failed
    // QUORVANE_POINTER=uinput request inside a Wayland session sets both flags.
    if (pointer.pointerStuck) {
        showSensorState(QStringLiteral("Wayland: the pointer cannot be moved"));
        const QString informative =
            QStringLiteral(
                "This desktop runs a Wayland session, which ignores programs that move the "
                "pointer. Log in to an X11 session instead (on the login screen, for example "
                "\"GNOME on Xorg\" or \"Plasma (X11)\"), or let the emulator make a virtual "
                "pointer. ") +
            pointer.virtualPointerAdvice + QStringLiteral(" Then restart the emulator.");
        // The details stay empty when QUORVANE_POINTER=cursor kept the virtual pointer from being
        // tried, because no system error was recorded then.
        showBox(QMessageBox::Warning,
                QStringLiteral("The mouse pointer cannot be moved on this desktop!"), informative,
                pointer.virtualPointerProblem.isEmpty()
                    ? QString()
                    : QStringLiteral("Virtual pointer: ") + pointer.virtualPointerProblem);
    } else if (pointer.requestedPointerMissing) {
        reportMissingPointer();
    }
}

void QuorvaneMouseEmulatorWindow::reportMissingPointer() {
    showSensorState(QStringLiteral("No virtual pointer: using the pointer warp"));
    showBox(QMessageBox::Warning, QStringLiteral("The virtual pointer cannot be made!"),
            QStringLiteral("QUORVANE_POINTER=uinput asks for a virtual pointer. ") +
                pointer.virtualPointerAdvice +
                QStringLiteral(" Until then the emulator moves the pointer as under X11, "
                               "which only an X11 session obeys."),
            QStringLiteral("Virtual pointer: ") + pointer.virtualPointerProblem);
}

void QuorvaneMouseEmulatorWindow::showSensorState(const QString& text) {
    statusLine->setMessage(text);
}

void QuorvaneMouseEmulatorWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_S)
        startStopSensor();
    else if (event->key() == Qt::Key_Escape)
        close();
    else
        QMainWindow::keyPressEvent(event);
}

// Shared by every stop path: the Stop button, a confirmed rescan and the worker ending on its own.
void QuorvaneMouseEmulatorWindow::stopSensor() {
    disconnect(&sensorArray, &SensorArray::eulerOrientationChanged, this,
               &QuorvaneMouseEmulatorWindow::eulerOrientationChanged);
    // Returns once the worker has ended and released the device; the thread
    // is never cut off while it holds the port.
    sensorArray.stopPolling();
    // Cleared so the next run starts its reconnect reporting afresh; the reconnects count itself
    // is not reset here.
    reconnecting = false;
    ui->startSensorButton->setText(QStringLiteral("Start"));
}

void QuorvaneMouseEmulatorWindow::startStopSensor() {
    if (sensorArray.isRunning()) {
        stopSensor();
        showSensorState(QStringLiteral("Stopped"));
        return;
    }
    // Start always uses the first tracker of the last scan. A false return leaves everything
    // stopped and asks the user to rescan.
    if (!sensorArray.selectSensor(0)) {
        showSensorState(QStringLiteral("No sensor: connect one and rescan"));
        return;
    }
    // UniqueConnection keeps a repeated Start from adding a second connection, which would move
    // the pointer twice per sample.
    connect(&sensorArray, &SensorArray::eulerOrientationChanged, this,
            &QuorvaneMouseEmulatorWindow::eulerOrientationChanged, Qt::UniqueConnection);
    ui->startSensorButton->setText(QStringLiteral("Stop"));
    sensorArray.setMode(SensorArray::OrientationOnly);
    // The id is taken here, so the status messages of this run keep naming this tracker after it
    // is lost.
    runningId = QString::fromStdString(sensorArray.currentSensor()->getId());
    const int retries = sensorArray.openRetries();
    // Retries are shown only when there were any, for example "Running: ID (open retries: 2)".
    showSensorState(QStringLiteral("Running: ") + runningId +
                    (retries > 0 ? QStringLiteral(" (open retries: %1)").arg(retries) : QString()));
    // The worker starts last, so its first sample already finds the slot connected and the
    // orientation-only mode set.
    sensorArray.start(QThread::InheritPriority);
}

void QuorvaneMouseEmulatorWindow::streamEnded(SensorArray::EndReason reason, const QString& text) {
    // stopSensor runs first, so the button reads Start again and the worker has ended before the
    // reason is shown.
    stopSensor();
    if (reason == SensorArray::EndReason::Disconnected)
        showSensorState(QStringLiteral("Tracker ") + runningId +
                        QStringLiteral(" is gone: plug it in and rescan"));
    else
        showSensorState(QStringLiteral("Tracker ") + runningId + QStringLiteral(" stopped: ") +
                        text);
}

void QuorvaneMouseEmulatorWindow::streamStateChanged(int state) {
    if (!sensorArray.isRunning()) return;  // queued before a stop
    // The flag makes a run of RECONNECTING states count as one loss. For example, RECONNECTING,
    // RECONNECTING, RUNNING raises reconnects once and restores the Running line once.
    if (state == FENLARK_STREAM_RECONNECTING && !reconnecting) {
        reconnecting = true;
        ++reconnects;
        showSensorState(QStringLiteral("Reconnecting to ") + runningId + QStringLiteral("..."));
    } else if (state == FENLARK_STREAM_RUNNING && reconnecting) {
        reconnecting = false;
        // How often it had to be found again: a count that grows points at
        // a loose cable.
        showSensorState(QStringLiteral("Running: ") + runningId +
                        QStringLiteral(" (reconnects: %1)").arg(reconnects));
    }
}

void QuorvaneMouseEmulatorWindow::rescanSensors() {
    if (sensorArray.isRunning()) {
        const int answer =
            showBox(QMessageBox::Question, QStringLiteral("You are currently running a sensor!"),
                    QStringLiteral("Do you want to cancel this sensor and scan for new devices?"),
                    QString(), QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        // Only an explicit No keeps the running sensor; any other answer stops it before the scan.
        if (answer == QMessageBox::No) return;
        stopSensor();
    }
    // rescan replaces the list that sensors() returns; index 0 of that list is the tracker Start
    // will use.
    sensorArray.rescan();
    const std::size_t found = sensorArray.sensors().size();
    if (found == 0) {
        showSensorState(QStringLiteral("No sensor found"));
        showBox(QMessageBox::Information, QStringLiteral("No sensor found!"),
                QStringLiteral("Please ensure, that you connected a sensor!"),
                MouseEmulator::portProblemsText());
    } else if (found == 1) {
        showSensorState(QStringLiteral("Found: ") +
                        QString::fromStdString(sensorArray.sensors()[0]->getId()));
        showBox(QMessageBox::Information, QStringLiteral("Sensor found!"), QString());
    } else {
        showSensorState(QStringLiteral("Using: ") +
                        QString::fromStdString(sensorArray.sensors()[0]->getId()));
        showBox(QMessageBox::Information, QStringLiteral("Multiple sensors found!"),
                QStringLiteral("Using the first found sensor for simulations."));
    }
}

// Called once per orientation sample while connected; roll is ignored. The position is mapped into
// the rectangle recorded by the constructor.
void QuorvaneMouseEmulatorWindow::eulerOrientationChanged(float yaw, float pitch, float) {
    // An angle that is not a number leaves the pointer where it is.
    const std::optional<MouseEmulator::PointerPosition> p =
        MouseEmulator::pointerPosition(yaw, pitch, areaOf(screen));
    if (!p) return;
    // cursorX and cursorY keep the last position sent to the backend.
    cursorX = p->x;
    cursorY = p->y;
    pointer.backend->move(*p);
}
