// The Record action: the running stream written to an MCAP or CSV file by
// the worker thread (through SensorArray's sample sink), with the file, the
// samples written and the gaps in the status bar.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <cstring>
#include <exception>

#include "main_window.h"
#include "main_window_form.h"
#include "message_box.h"

namespace {

// The entry's copy of the calibration record, group by group.
CalibrationData calibrationOf(SensorObject& sensor) {
    CalibrationData c;
    std::memcpy(c.AR, sensor.getAR(), sizeof c.AR);
    std::memcpy(c.Ab, sensor.getAb(), sizeof c.Ab);
    std::memcpy(c.Ak, sensor.getAk(), sizeof c.Ak);
    std::memcpy(c.GR, sensor.getGR(), sizeof c.GR);
    std::memcpy(c.Gb, sensor.getGb(), sizeof c.Gb);
    std::memcpy(c.Gk, sensor.getGk(), sizeof c.Gk);
    std::memcpy(c.GK, sensor.getGK(), sizeof c.GK);
    std::memcpy(c.MR, sensor.getMR(), sizeof c.MR);
    std::memcpy(c.Mb, sensor.getMb(), sizeof c.Mb);
    std::memcpy(c.Mk, sensor.getMk(), sizeof c.Mk);
    return c;
}

}  // namespace

void MainWindow::recordStream() {
    if (recording) {
        stopRecording();
        return;
    }
    const QPointer<SensorObject> sensor = sensorArray.currentSensor();
    if (!isRunning() || !sensor) return;
    const QString id = QString::fromStdString(sensor->getId());
    const QString path = askRecordingPath(id);
    // The stream may have ended while the dialog was open.
    if (path.isEmpty() || !isRunning() || !sensor) return;
    recordFolder = QFileInfo(path).absolutePath();
    try {
        recording = std::make_shared<TrackerConfig::StreamRecording>(
            QFile::encodeName(path).toStdString(),
            TrackerConfig::describeTracker(sensor->getId(), sensor->getPort(), sensor->settings(),
                                           calibrationOf(*sensor), sensor->getFilterProfile()));
    } catch (const std::exception& e) {
        GuiCommon::showMessage(tr("Cannot record: %1").arg(QString::fromLocal8Bit(e.what())));
        return;
    }
    sensorArray.setSampleSink(recording);
    ui->actionRecord->setText(tr("Stop Recording"));
    recordLabel.setToolTip(path);
    recordLabel.setVisible(true);
    showRecording();
}

QString MainWindow::askRecordingPath(const QString& id) {
    QFileDialog dialog(this, tr("Record the stream of %1").arg(id));
    dialog.setObjectName(QStringLiteral("recordFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QString mcap = tr("MCAP recording, for ROS 2, Foxglove, PlotJuggler (*.mcap)");
    const QString csv = tr("CSV file per tracker (*.csv)");
    dialog.setNameFilters({mcap, csv});
    dialog.setDefaultSuffix(QStringLiteral("mcap"));
    // A name typed without an extension gets the chosen format's.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        dialog.setDefaultSuffix(filter == csv ? QStringLiteral("csv") : QStringLiteral("mcap"));
    });
    dialog.setDirectory(recordFolder.isEmpty() ? QDir::homePath() : recordFolder);
    dialog.selectFile(id +
                      QDateTime::currentDateTime().toString(QStringLiteral("-yyyyMMdd-HHmmss")) +
                      QStringLiteral(".mcap"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
}

void MainWindow::stopRecording() {
    if (!recording) return;
    // The worker may still hand the file this round's samples: it drops
    // those that come after the close.
    sensorArray.setSampleSink(nullptr);
    const std::shared_ptr<TrackerConfig::StreamRecording> ended = std::move(recording);
    recording.reset();
    ui->actionRecord->setText(tr("Record..."));
    try {
        ended->close();
    } catch (const std::exception& e) {
        recordLabel.setText(QString::fromLocal8Bit(ended->statusText().c_str()));
        GuiCommon::showMessage(
            tr("The recording stopped: %1").arg(QString::fromLocal8Bit(e.what())));
        return;
    }
    recordLabel.setText(QString::fromLocal8Bit(ended->statusText().c_str()));
}

void MainWindow::showRecording() {
    if (!recording) return;
    recordLabel.setText(QString::fromLocal8Bit(recording->statusText().c_str()));
    // A write error (disk full) ends the recording; the stream goes on.
    if (!recording->error().empty()) stopRecording();
}
