/*
 * Runs the main window: it builds the views, wires menus and buttons, and rebuilds the device tree
 * from sensorArray on each rescan. Start connects the array's sample signals and then starts the
 * worker. Stop disconnects them before polling ends. While a stream runs, a 33 ms timer drives
 * update(). update() repaints the views, shows the latest angles, and refreshes the statistics and
 * temperature every 500 ms. sentSettings keeps what each tracker was last sent or read, so a
 * rescan can warn before it drops unsent edits. The text of actionStart ("Stop") marks a running
 * stream for the queued handlers.
 */
#include "main_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStringList>
#include <vector>

#include "about_form.h"
#include "additional_ports_form.h"
#include "angle_text.h"
#include "calibration_dialog.h"
#include "chart_view.h"
#include "main_window_form.h"
#include "message_box.h"
#include "opengl_view.h"
#include "quorvane.h"
#include "small_dialogs.h"

namespace {

// Why discovery left each candidate port out, on one line for the status bar.
QString portProblemsLine() {
    // The call with no buffer is used only for the count, which sizes the buffer of the second
    // call.
    const int count = fenlarkGetPortProblems(nullptr, UINT32_MAX);
    // A count of zero or an error gives the plain hint instead of a list of ports.
    if (count <= 0) return QObject::tr("No tracker found. Is it plugged in?");
    std::vector<FenlarkPortProblem> problems(static_cast<std::size_t>(count));
    const int copied = fenlarkGetPortProblems(problems.data(), static_cast<uint32_t>(count));
    // Another thread's discovery may have shortened the list meanwhile.
    if (copied >= 0) problems.resize(static_cast<std::size_t>(copied));
    QStringList parts;
    for (const FenlarkPortProblem& p : problems)
        parts << QString::fromLocal8Bit(p.port) + QStringLiteral(": ") +
                     QString::fromLocal8Bit(p.message);
    return QObject::tr("No tracker found. ") + parts.join(QStringLiteral("; "));
}

bool askYesNo(const QString& text, const QString& informative = QString(),
              QMessageBox::StandardButton defaultButton = QMessageBox::Yes) {
    QMessageBox box;
    box.setText(text);
    if (!informative.isEmpty()) box.setInformativeText(informative);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(defaultButton);
    // Any answer but No counts as yes. defaultButton decides what Enter picks.
    return box.exec() != QMessageBox::No;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow) {
    ui->setupUi(this);

    connect(ui->actionStart, &QAction::triggered, this, &MainWindow::startStopSensor);
    connect(ui->actionRecord, &QAction::triggered, this, &MainWindow::recordStream);
    connect(ui->actionAddTrackersByPort, &QAction::triggered, this, &MainWindow::addManualDevices);
    connect(ui->actionRescan, &QAction::triggered, this, &MainWindow::rescanSensors);
    connect(ui->actionCalibrationParameters, &QAction::triggered, this,
            &MainWindow::calibrationButtonPressed);
    connect(ui->actionQuit, &QAction::triggered, this, &QWidget::close);
    connect(ui->actionEnableTextures, &QAction::triggered, this, &MainWindow::enableTextures);
    connect(ui->actionHeading, &QAction::triggered, this, &MainWindow::boresightSensorHeading);
    connect(ui->actionObject, &QAction::triggered, this, &MainWindow::boresightSensorObject);
    connect(ui->actionAlignment, &QAction::triggered, this, &MainWindow::boresightSensorAlignment);
    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::showAboutDialog);
    connect(ui->actionFAQ, &QAction::triggered, this, &MainWindow::showFAQDialog);
    // pressed(), not clicked(): the buttons act as soon as they go down.
    connect(ui->StartPushButton, &QPushButton::pressed, this, &MainWindow::startStopSensor);
    connect(ui->RescanPushButton, &QPushButton::pressed, this, &MainWindow::rescanSensors);
    connect(ui->SaveConfigurationPushButton, &QPushButton::pressed, this,
            &MainWindow::saveConfigurationToSensor);

    // Both dialogs are built once and reused; the destructor deletes them and their forms.
    aboutDialog = new QDialog(this);
    aboutForm = new Ui::AboutDialog;
    aboutForm->setupUi(aboutDialog);
    additionalPortsDialog = new QDialog(this);
    additionalPortsForm = new Ui::AdditionalComPortsToScanDialog;
    additionalPortsForm->setupUi(additionalPortsDialog);

    orientationView = new OpenGLView(ui->horizontalLayoutWidget);
    orientationView->setObjectName(QStringLiteral("orientationView"));
    orientationView->resize(250, 250);
    // 250 x 250 at the window's opening size; it grows with the window.
    orientationView->setMinimumSize(250, 250);
    orientationView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui->horizontalLayoutOpenGL->addWidget(orientationView);
    ui->horizontalLayoutOpenGL->addItem(
        new QSpacerItem(50, 0, QSizePolicy::Ignored, QSizePolicy::Expanding));

    buildChartColumn();
    buildStatusBar();
    ui->DeviceTreeWidget->installEventFilter(this);
    // resetGraph clears all three charts at once, before each start and after an aborted
    // calibration.
    for (ChartViewOpenGL* chart : {accChart, gyrChart, magChart})
        connect(this, &MainWindow::resetGraph, chart, &ChartViewOpenGL::reset);
    // Each chart reports a new running maximum, and the matching slot rewrites that chart's scale
    // labels.
    connect(accChart, &ChartViewOpenGL::maxChanged, this, &MainWindow::updateAccLabels);
    connect(gyrChart, &ChartViewOpenGL::maxChanged, this, &MainWindow::updateGyrLabels);
    connect(magChart, &ChartViewOpenGL::maxChanged, this, &MainWindow::updateMagLabels);
    connect(&sensorArray, &SensorArray::streamEnded, this, &MainWindow::streamEnded);
    connect(&sensorArray, &SensorArray::streamStateChanged, this, &MainWindow::streamStateChanged);
    sensorArray.setMessageSink(GuiCommon::showMessage);

    orientationView->setViewMode(OpenGLView::RestingPose);
    orientationView->updateGL();
    // sentSettings is still empty here, so this first rescan can't find unsent edits to ask about.
    rescanSensors();
    calibrationDialog = nullptr;
    // Connected only here; stopSensor stops the timer and startStopSensor starts it, so redraws
    // run only during a stream.
    connect(&redrawTimer, &QTimer::timeout, this, &MainWindow::update);
}

MainWindow::~MainWindow() {
    // Stops the worker and closes the recording before the views and forms it feeds are deleted.
    stopSensor();
    delete ui;
    delete aboutDialog;
    delete aboutForm;
    delete additionalPortsDialog;
    delete additionalPortsForm;
    delete magChart;
    delete gyrChart;
    delete accChart;
    delete calibrationDialog;
}

bool MainWindow::isRunning() const {
    return sensorArray.isRunning();
}

void MainWindow::accValuesChanged(double x, double y, double z) {
    accChart->valueChanged(x, y, z);
}
void MainWindow::gyrValuesChanged(double x, double y, double z) {
    gyrChart->valueChanged(x, y, z);
}
void MainWindow::magValuesChanged(double x, double y, double z) {
    magChart->valueChanged(x, y, z);
}

void MainWindow::update() {
    orientationView->updateGL();
    accChart->updateGL();
    gyrChart->updateGL();
    magChart->updateGL();
    showArrivedAngles();
    // Twice a second is enough for a figure the eye has to read. Both fields
    // change together, so the status bar is laid out once for both.
    if (streamClock.isValid() && streamClock.elapsed() - statisticsShownMs >= 500) {
        statisticsShownMs = streamClock.elapsed();
        // A hung or unplugged tracker sends nothing: the last rate would be
        // a lie.
        streamLabel.setText(
            QString::fromStdString(reconnecting || sensorArray.streamStalled()
                                       ? statistics.stalledText(streamClock.elapsed())
                                       : statistics.text()) +
            connectionTrouble());
        showArrivedTemperature();
        showRecording();
    }
    // The rest of the window is not repainted: every label and control
    // repaints itself when its content changes, and repainting all of them
    // 30 times a second cost more than drawing the views.
}

void MainWindow::eulerOrientationChanged(float yaw, float pitch, float roll) {
    // 180 / pi: the angles come in radians, for example 1.5708 becomes 90.0 degrees.
    const float toDegrees = 57.29578f;
    auto text = [](float degrees) {
        return QString::fromStdString(TrackerConfig::angleText(degrees));
    };
    ui->labelYawParameter->setText(text(yaw * toDegrees));
    ui->labelPitchParameter->setText(text(pitch * toDegrees));
    ui->labelRollParameter->setText(text(roll * toDegrees));
}

void MainWindow::eulerAnglesArrived(float yaw, float pitch, float roll) {
    // Only the latest angles are kept; the timer shows them, so at most one label update per 33 ms
    // tick.
    arrivedAngles = std::array<float, 3>{yaw, pitch, roll};
}

void MainWindow::temperatureArrived(const QString& text) {
    arrivedTemperature = text;
}

void MainWindow::showArrivedAngles() {
    if (!arrivedAngles) return;
    const std::array<float, 3>& angles = *arrivedAngles;
    eulerOrientationChanged(angles[0], angles[1], angles[2]);
    // Cleared once shown, so a tick without a new sample leaves the labels as they are.
    arrivedAngles.reset();
}

void MainWindow::showArrivedTemperature() {
    if (!arrivedTemperature) return;
    temperatureLabel.setText(*arrivedTemperature);
    arrivedTemperature.reset();
}

void MainWindow::rescanSensors() {
    rescan(true);
}

QStringList MainWindow::trackersWithUnsentEdits() const {
    QStringList ids;
    // A tracker with no entry in sentSettings is never reported. Only a tracker whose settings
    // differ from what was remembered counts.
    for (SensorObject* sensor : sensorArray.sensors()) {
        if (!sensor) continue;
        const auto sent = sentSettings.find(sensor->getId());
        if (sent != sentSettings.end() && !(sent->second == sentState(*sensor)))
            ids << QString::fromStdString(sensor->getId());
    }
    return ids;
}

void MainWindow::rememberSent(const std::string& id) {
    for (SensorObject* sensor : sensorArray.sensors())
        if (sensor && (id.empty() || sensor->getId() == id))
            sentSettings[sensor->getId()] = sentState(*sensor);
}

void MainWindow::rescan(bool askAboutEdits) {
    if (isRunning()) {
        if (!askYesNo(tr("You are currently running a sensor!"),
                      tr("Do you want to cancel this sensor and scan for new devices?")))
            return;
        stopSensor();
    }
    // A rescan reads every setting from the trackers again.
    const QStringList edited = askAboutEdits ? trackersWithUnsentEdits() : QStringList();
    if (!edited.isEmpty() &&
        !askYesNo(tr("Settings of %1 have been changed but not sent to the tracker.")
                      .arg(edited.join(QStringLiteral(", "))),
                  tr("A rescan reads the settings from the trackers and discards these "
                     "changes. Start or Save Configuration sends them. Rescan anyway?"),
                  QMessageBox::No))
        return;
    QTreeWidget* tree = ui->DeviceTreeWidget;
    // Cuts each block's value boxes off their sensor before the tree and its widgets go, so
    // clearing sends no edits to the sensors.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        if (SensorObject* sensor = sensorArray.findSensor(item->text(0).toStdString()))
            disconnectSensorBlock(item, sensor);
    }
    tree->clearSelection();
    tree->clear();

    sensorArray.setAdditionalPorts(additionalPortsForm->portList->text().toLatin1().toStdString());
    sensorArray.rescan();
    const std::vector<QPointer<SensorObject>> sensors = sensorArray.sensors();
    const bool any = !sensors.empty();
    ui->SaveConfigurationPushButton->setEnabled(any);
    ui->StartPushButton->setEnabled(any);
    ui->actionStart->setEnabled(any);
    ui->actionCalibrationParameters->setEnabled(any);
    if (!any) {
        // With no trackers, the selection is dropped too, so Start reports an empty list instead
        // of using an old id.
        sentSettings.clear();
        selectedSensorId.clear();
        statusLabel.setText(portProblemsLine());
        return;
    }
    statusLabel.setText(tr("No sensor running") + connectionTrouble());
    sentSettings.clear();
    // The settings just read from the trackers become the baseline for later unsent-edit checks.
    rememberSent(std::string());
    for (SensorObject* sensor : sensors) {
        if (!sensor) continue;
        addSensorBlock(sensor);
        // UniqueConnection: a tracker that survives several rescans still gets one connection.
        connect(sensor, &SensorObject::updateTreeFocus, this, &MainWindow::focusTreeItem,
                Qt::UniqueConnection);
    }
    // The selection model outlives tree->clear(), so without UniqueConnection every rescan would
    // add another call to itemClicked.
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::itemClicked, Qt::UniqueConnection);
    // The selection change this makes reaches itemClicked, which picks the first tracker.
    tree->setCurrentItem(tree->topLevelItem(0));
}

void MainWindow::startStopSensor() {
    if (selectedSensorId.empty()) {
        GuiCommon::showMessage(
            tr("There are either no devices in the list below,\n which would mean you need to "
               "scan the devices first,\n or you did not select a device!"));
        return;
    }
    // The same action toggles: with a stream running it only stops it.
    if (isRunning()) {
        stopSensor();
        return;
    }
    emit resetGraph();
    ui->SaveConfigurationPushButton->setEnabled(false);
    // Connected before the worker starts, so no early sample goes unshown; stopSensor disconnects
    // exactly these.
    connect(&sensorArray, &SensorArray::accDataChanged, this, &MainWindow::accValuesChanged);
    connect(&sensorArray, &SensorArray::gyroDataChanged, this, &MainWindow::gyrValuesChanged);
    connect(&sensorArray, &SensorArray::magDataChanged, this, &MainWindow::magValuesChanged);
    connect(&sensorArray, &SensorArray::quaternionChanged, orientationView,
            &OpenGLView::quaternionChanged);
    connect(&sensorArray, &SensorArray::sampleTimestampChanged, this,
            &MainWindow::sampleTimestampChanged);

    sensorArray.selectSensor(selectedSensorId);
    const QPointer<SensorObject> sensor = sensorArray.currentSensor();
    // The id always comes from the freshly built tree; without an entry
    // there is nothing to start.
    if (!sensor) {
        // stopSensor undoes the connections made above and enables Save again.
        stopSensor();
        return;
    }
    const int mask = sensor->displayMask();
    // The temperature line is connected only when temperature is on and raw output is off.
    if (sensor->isEnabledTemp() && !sensor->isEnabledRaw())
        connect(&sensorArray, &SensorArray::changeTempStatusBar, this,
                &MainWindow::temperatureArrived);
    // Bit 8 of the display mask selects the Euler angles and the orientation view; otherwise the
    // view starts blank.
    if (mask & 8) {
        connect(&sensorArray, &SensorArray::eulerOrientationChanged, this,
                &MainWindow::eulerAnglesArrived);
        orientationView->setViewMode(OpenGLView::Orientation);
    } else {
        orientationView->setViewMode(OpenGLView::BlankStart);
    }
    enableDisplays(mask);

    const QString id = QString::fromStdString(selectedSensorId);
    // false here, true in saveConfigurationToSensor; the stream starts only if this succeeds.
    if (sensorArray.transmitConfiguration(selectedSensorId, false)) {
        rememberSent(selectedSensorId);
        // Kept apart from selectedSensorId, so the end and reconnect messages name the tracker
        // that ran, even after the selection moved.
        runningId = selectedSensorId;
        reconnecting = false;
        statistics.reset(sensor->getFreq());
        // A value queued by the last run before its stop belongs to no run.
        arrivedAngles.reset();
        arrivedTemperature.reset();
        streamClock.start();
        statisticsShownMs = 0;
        streamLabel.setText(QString());
        statusLabel.setText(tr("Sensor ") + id + tr(" started."));
        // The library decodes binary packets only: an ASCII stream reaches
        // none of the displays, and the user should know why they stay empty.
        if (sensor->isEnabledAscii())
            statusLabel.setText(statusLabel.text() +
                                tr(" ASCII output can't be shown: untick ASCII output to see "
                                   "the data."));
        showChartUnits(sensor->isEnabledRaw(), sensor->getFreq());
        ui->actionStart->setText(tr("Stop"));
        ui->StartPushButton->setText(tr("Stop"));
        setTreeWidgetsDisabled(true);
        sensorArray.start(QThread::InheritPriority);
        // 33 ms is about 30 redraws a second.
        redrawTimer.start(33);
        ui->actionRecord->setEnabled(true);
        return;
    }
    GuiCommon::showMessage(tr("Transmitting the current configuration to sensor ") + id +
                           tr(" failed!\nDid you remove the sensor?"));
    // stopSensor resets the buttons and disconnects the sample signals connected above.
    stopSensor();
    // The user has just agreed to a rescan: no second question about the
    // settings that could not be sent.
    if (askYesNo(tr("Do you want to rescan the sensors?"))) rescan(false);
}

void MainWindow::stopSensor() {
    // The timer stops first, so update() runs no more while the stream is taken down.
    redrawTimer.stop();
    disconnect(&sensorArray, &SensorArray::accDataChanged, this, &MainWindow::accValuesChanged);
    disconnect(&sensorArray, &SensorArray::gyroDataChanged, this, &MainWindow::gyrValuesChanged);
    disconnect(&sensorArray, &SensorArray::magDataChanged, this, &MainWindow::magValuesChanged);
    disconnect(&sensorArray, &SensorArray::changeTempStatusBar, this,
               &MainWindow::temperatureArrived);
    disconnect(&sensorArray, &SensorArray::quaternionChanged, orientationView,
               &OpenGLView::quaternionChanged);
    disconnect(&sensorArray, &SensorArray::eulerOrientationChanged, this,
               &MainWindow::eulerAnglesArrived);
    disconnect(&sensorArray, &SensorArray::sampleTimestampChanged, this,
               &MainWindow::sampleTimestampChanged);
    // Polling ends only after the sample signals are cut, so nothing more reaches the charts.
    sensorArray.stopPolling();
    // Every sample the worker took is in the file now.
    stopRecording();
    // Also runs when no stream is running (from the destructor, a failed start, or the calibration
    // path) and simply brings the window to its stopped state.
    ui->actionRecord->setEnabled(false);
    reconnecting = false;
    streamClock.invalidate();
    // The rate and losses belong to the stream that ended.
    statistics.reset(0);
    streamLabel.setText(QString());
    arrivedAngles.reset();
    arrivedTemperature.reset();
    ui->actionStart->setText(tr("Start"));
    ui->StartPushButton->setText(tr("Start"));
    statusLabel.setText(tr("No sensor running"));
    temperatureLabel.setText(QString());
    ui->SaveConfigurationPushButton->setEnabled(true);
    ui->labelYawParameter->setText(QStringLiteral("0.0"));
    ui->labelPitchParameter->setText(QStringLiteral("0.0"));
    ui->labelRollParameter->setText(QStringLiteral("0.0"));
    setTreeWidgetsDisabled(false);
}

void MainWindow::streamEnded(SensorArray::EndReason reason, const QString& text) {
    // A stop that raced the end: the window is already stopped.
    if (ui->actionStart->text() != tr("Stop")) return;
    const QString id = QString::fromStdString(runningId);
    stopSensor();
    // Set after stopSensor, which would otherwise overwrite it with "No sensor running".
    if (reason == SensorArray::EndReason::Disconnected)
        statusLabel.setText(tr("Tracker ") + id + tr(" disconnected"));
    else
        statusLabel.setText(tr("Tracker ") + id + tr(" stopped: ") + text);
}

void MainWindow::streamStateChanged(int state) {
    if (ui->actionStart->text() != tr("Stop")) return;  // queued before a stop
    const QString id = QString::fromStdString(runningId);
    // The reconnecting flag counts each outage once: several RECONNECTING reports in a row add 1
    // to reconnects.
    if (state == FENLARK_STREAM_RECONNECTING && !reconnecting) {
        reconnecting = true;
        ++reconnects;
        statusLabel.setText(tr("Reconnecting to %1...").arg(id));
    } else if (state == FENLARK_STREAM_RUNNING && reconnecting) {
        reconnecting = false;
        statusLabel.setText(tr("Sensor %1 running again.").arg(id));
    }
}

QString MainWindow::connectionTrouble() const {
    const int retries = sensorArray.openRetries();
    QString text;
    // Example: 2 reconnects and no retries give ", reconnects: 2"; with neither it is empty, so it
    // can be appended to any status text.
    if (reconnects > 0) text += tr(", reconnects: %1").arg(reconnects);
    if (retries > 0) text += tr(", open retries: %1").arg(retries);
    return text;
}

void MainWindow::sampleTimestampChanged(uint timestamp) {
    // streamClock is valid only between start and stop, so a timestamp queued after a stop is
    // dropped.
    if (streamClock.isValid()) statistics.add(timestamp, streamClock.elapsed());
}

void MainWindow::itemClicked(const QItemSelection&, const QItemSelection&) {
    const QModelIndexList indexes = ui->DeviceTreeWidget->selectionModel()->selectedIndexes();
    if (indexes.isEmpty()) return;
    QModelIndex top = indexes.first();
    while (top.parent().isValid()) top = top.parent();
    const std::string id = top.sibling(top.row(), 0).data().toString().toStdString();
    // A click within the current tracker's block leaves a running stream alone.
    if (id == selectedSensorId) return;
    const bool running = ui->actionStart->text() == tr("Stop");
    if (running) stopSensor();
    selectedSensorId = id;
    // Switching trackers during a stream restarts it on the new one.
    if (running) startStopSensor();
}

void MainWindow::saveConfigurationToSensor() {
    if (isRunning()) stopSensor();
    // With no current sensor in the array, nothing is sent and no message is shown.
    if (!sensorArray.currentSensor()) return;
    const QString id = QString::fromStdString(selectedSensorId);
    if (sensorArray.transmitConfiguration(selectedSensorId, true)) {
        rememberSent(selectedSensorId);
        GuiCommon::showMessage(tr("The configuration has been successfully saved to sensor ") + id +
                               QStringLiteral("."));
    } else {
        GuiCommon::showMessage(tr("Error while trying to set the data to ") + id +
                               QStringLiteral("."));
    }
}

void MainWindow::calibrationButtonPressed() {
    if (selectedSensorId.empty()) {
        GuiCommon::showMessage(tr("Please select a device in the list first!"));
        return;
    }
    // A new dialog each time; it is deleted right after fillTables returns, so no state carries
    // over to the next press.
    if (!calibrationDialog) calibrationDialog = new CalibrationDialog(this);
    calibrationDialog->setSensor(&sensorArray, selectedSensorId);
    calibrationDialog->setModal(true);
    calibrationDialog->fillTables();
    delete calibrationDialog;
    calibrationDialog = nullptr;
    // A stream left running with the calibration still pending means the calibration was aborted.
    // The window stops it and restores the resting pose and all four displays (mask 15).
    if (isRunning() && sensorArray.isCalibrationPending()) {
        stopSensor();
        GuiCommon::showMessage(
            tr("The calibration was aborted.\n The data were not send to the sensor!"));
        emit resetGraph();
        orientationView->setViewMode(OpenGLView::RestingPose);
        orientationView->updateGL();
        enableDisplays(15);
    } else if (!isRunning()) {
        // Brings the buttons, labels and tree locks back to the stopped state after the dialog.
        stopSensor();
    }
}

void MainWindow::boresight(int mode) {
    // Boresighting needs a running stream; the three menu actions pass modes 1, 2 and 3.
    if (isRunning())
        sensorArray.boresight(mode);
    else
        GuiCommon::showMessage(tr("There's currently no sensor running"));
}
void MainWindow::boresightSensorHeading() {
    boresight(1);
}
void MainWindow::boresightSensorObject() {
    boresight(2);
}
void MainWindow::boresightSensorAlignment() {
    boresight(3);
}

void MainWindow::enableTextures() {
    orientationView->setTexturesEnabled(ui->actionEnableTextures->isChecked());
}

void MainWindow::showFAQDialog() {
    TrackerConfig::showFaq();
}

void MainWindow::showAboutDialog() {
    TrackerConfig::showAbout(*aboutDialog, *aboutForm);
}

void MainWindow::addManualDevices() {
    TrackerConfig::runAdditionalPorts(*additionalPortsDialog, *additionalPortsForm);
}
