/*
 * Shows one tracker's calibration matrices in tables and runs a magnetometer calibration.
 * setSensor picks the sensor, and fillTables fills every table, wires edits of A_R to the tracker
 * and then blocks in exec. The run button calls calibrateMagnetometers. It resets a shared
 * RunState, connects the array's worker signals to lambdas that write that state under its mutex,
 * starts the worker and starts a 100 ms timer. On the GUI thread, updateProgressBar copies and
 * consumes the state, then moves the bar and the coverage view. On a result, an end or a stall it
 * calls finishRun, which stops the timer, drops the connections, writes the report and tells the
 * user.
 */
#include "calibration_dialog.h"

#include <QDateTime>
#include <QMessageBox>
#include <QMutexLocker>
#include <QStringList>
#include <QTimer>

#include "calibration_form.h"
#include "calibration_quality.h"
#include "message_box.h"
#include "sensor_array.h"
#include "sensor_object.h"

namespace {

// Period of the GUI-thread poll of the run state, not of the worker's reports.
constexpr int kTimerMs = 100;

// Values are row-major: cell (r, c) takes values[r * columns + c]. With columns = 1 a vector lands
// element i in row i. Text has six decimals, so 1.5 shows as "1.500000". Missing items are
// created; existing ones are reused, so setText on them emits the table's itemChanged.
void fillTable(QTableWidget* table, const float* values, int rows, int columns) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            QTableWidgetItem* item = table->item(r, c);
            const bool fresh = !item;
            if (fresh) item = new QTableWidgetItem();
            item->setText(QString::number(values[r * columns + c], 'f', 6));
            item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
            if (fresh) table->setItem(r, c, item);
        }
    }
}

// The cell's number, or nothing when its text is not one.
bool cellValue(QTableWidgetItem* item, float* value) {
    // A missing cell gives false and leaves *value untouched.
    if (!item) return false;
    bool ok = false;
    *value = item->text().toFloat(&ok);
    return ok;
}

// Joins with newlines between lines only, with none after the last.
QString lines(const std::vector<std::string>& parts) {
    QStringList out;
    for (const std::string& p : parts) out << QString::fromStdString(p);
    return out.join(QLatin1Char('\n'));
}

}  // namespace

CalibrationDialog::CalibrationDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::CalibrationParameterDialog), state(std::make_shared<RunState>()) {
    ui->setupUi(this);
    // Reacts on pressed, not clicked, so the run starts as the button goes down.
    connect(ui->calibrateMagnetometersPushButton, &QPushButton::pressed, this,
            &CalibrationDialog::calibrateMagnetometers);
}

CalibrationDialog::~CalibrationDialog() {
    sensor = nullptr;
    if (timer) {
        // The timer is parented to this dialog; disconnecting first keeps a pending timeout from
        // reaching a half-destroyed dialog.
        disconnect(timer, &QTimer::timeout, this, &CalibrationDialog::updateProgressBar);
        delete timer;
    }
    // A run may go on; what it still reports lands in the shared state.
    disconnectRun();
    delete ui;
}

void CalibrationDialog::setSensor(SensorArray* a, std::string id) {
    // A null array changes nothing: sensor, title and the hidden run area keep their previous
    // state.
    if (!a) return;
    // An empty id means the array's current sensor. The title shows that sensor's id, or the
    // requested id when no sensor was found.
    sensor = id.empty() ? a->currentSensor() : a->findSensor(id);
    array = a;
    setWindowTitle(QStringLiteral("Calibration Parameters for ") +
                   QString::fromStdString(sensor ? sensor->getId() : id));
    // The progress area stays hidden until a run is started.
    ui->widgetRunCalibration->hide();
}

int CalibrationDialog::fillTables() {
    // Without a sensor no table is touched and exec is never entered.
    if (!sensor) return -1;
    fillTable(ui->tableWidgetMatrixA_R, sensor->getAR(), 3, 3);
    fillTable(ui->tableWidgetMatrixA_k, sensor->getAk(), 3, 1);
    fillTable(ui->tableWidgetMatrixA_b, sensor->getAb(), 3, 1);
    fillMagnetometerTables();
    fillTable(ui->tableWidgetMatrixG_R, sensor->getGR(), 3, 3);
    fillTable(ui->tableWidgetMatrixG_K, sensor->getGK(), 3, 3);
    fillTable(ui->tableWidgetMatrixG_k, sensor->getGk(), 3, 1);
    fillTable(ui->tableWidgetMatrixG_b, sensor->getGb(), 3, 1);
    // The tables are read-only for the user; A_R stays wired to the tracker
    // as before. A refreshed table must not write its 6-decimal text back
    // over the exact values, so no other table is connected.
    connect(ui->tableWidgetMatrixA_R, &QTableWidget::itemChanged, this,
            &CalibrationDialog::matrixARChanged, Qt::UniqueConnection);
    // Blocks until the dialog closes and returns its result code.
    return exec();
}

// Also called alone after a successful run, so only the magnetometer tables pick up the new
// values.
void CalibrationDialog::fillMagnetometerTables() {
    fillTable(ui->tableWidgetMatrixM_R, sensor->getMR(), 3, 3);
    fillTable(ui->tableWidgetMatrixM_k, sensor->getMk(), 3, 1);
    fillTable(ui->tableWidgetMatrixM_b, sensor->getMb(), 3, 1);
}

void CalibrationDialog::matrixARChanged(QTableWidgetItem* item) {
    float v;
    // Cell (r, c) goes to the same row-major slot the table was filled from, e.g. (2, 0) sets
    // element 6. Text that is not a number leaves the tracker's value and the cell text as they
    // are.
    if (sensor && cellValue(item, &v)) sensor->setAR(v, item->row(), item->column());
}
void CalibrationDialog::matrixAbChanged(QTableWidgetItem* item) {
    float v;
    // Vector cells use only the row, because each vector is a single column.
    if (sensor && cellValue(item, &v)) sensor->setAb(v, item->row());
}
void CalibrationDialog::matrixAkChanged(QTableWidgetItem* item) {
    float v;
    if (sensor && cellValue(item, &v)) sensor->setAk(v, item->row());
}
void CalibrationDialog::matrixGRChanged(QTableWidgetItem* item) {
    float v;
    if (sensor && cellValue(item, &v)) sensor->setGR(v, item->row(), item->column());
}
void CalibrationDialog::matrixGKChanged(QTableWidgetItem* item) {
    float v;
    if (sensor && cellValue(item, &v)) sensor->setGK(v, item->row(), item->column());
}
void CalibrationDialog::matrixGbChanged(QTableWidgetItem* item) {
    float v;
    if (sensor && cellValue(item, &v)) sensor->setGb(v, item->row());
}
void CalibrationDialog::matrixGkChanged(QTableWidgetItem* item) {
    float v;
    if (sensor && cellValue(item, &v)) sensor->setGk(v, item->row());
}
void CalibrationDialog::matrixMRChanged(QTableWidgetItem* item) {
    float v;
    if (sensor && cellValue(item, &v)) sensor->setMR(v, item->row(), item->column());
}
void CalibrationDialog::matrixMbChanged(QTableWidgetItem* item) {
    float v;
    if (sensor && cellValue(item, &v)) sensor->setMb(v, item->row());
}
void CalibrationDialog::matrixMkChanged(QTableWidgetItem* item) {
    float v;
    if (sensor && cellValue(item, &v)) sensor->setMk(v, item->row());
}

// The three slots may run in the worker thread; they touch only the state.
void CalibrationDialog::initializeProgressBar(int size) {
    // Each write takes the state's mutex, so updateProgressBar never reads half of an update.
    QMutexLocker lock(&state->mutex);
    state->progress = 0;
    // The new maximum waits here until the next timer tick picks it up; that tick resets it to -1.
    state->pendingMaximum = size;
}

void CalibrationDialog::advanceProgressBar(int value) {
    QMutexLocker lock(&state->mutex);
    state->progress = value;
}

void CalibrationDialog::calibrationFinished(bool success) {
    QMutexLocker lock(&state->mutex);
    // The result is 1 for success and 0 for failure; -1 means no result yet.
    state->result = success ? 1 : 0;
}

void CalibrationDialog::connectRun() {
    // The connections hold the state, not the dialog, and run in the
    // worker thread that emits (direct connections).
    std::shared_ptr<RunState> s = state;
    // The handles are kept so that disconnectRun can drop exactly these four. The context object
    // is array, so the connections also go if the array is destroyed.
    runConnections = {
        connect(
            array, &SensorArray::initializeProgressBar, array,
            [s](int size) {
                QMutexLocker lock(&s->mutex);
                s->progress = 0;
                s->pendingMaximum = size;
            },
            Qt::DirectConnection),
        connect(
            array, &SensorArray::advanceProgressBar, array,
            [s](int value) {
                QMutexLocker lock(&s->mutex);
                s->progress = value;
            },
            Qt::DirectConnection),
        connect(
            array, &SensorArray::calibrationFinished, array,
            [s](bool success) {
                QMutexLocker lock(&s->mutex);
                s->result = success ? 1 : 0;
            },
            Qt::DirectConnection),
        connect(
            array, &SensorArray::calibrationEnded, array,
            [s](bool, const QString& reason) {
                QMutexLocker lock(&s->mutex);
                // calibrationEnded may carry a reason; updateProgressBar uses it when no result
                // came.
                s->ended = true;
                s->reason = reason;
            },
            Qt::DirectConnection),
    };
}

void CalibrationDialog::disconnectRun() {
    // Clearing the list makes a second call a no-op.
    for (const QMetaObject::Connection& c : runConnections) disconnect(c);
    runConnections.clear();
}

void CalibrationDialog::calibrateMagnetometers() {
    // A run needs both the array and a sensor to calibrate.
    if (!array || !sensor) return;
    {
        // The state is reset before the new connections exist, so a result or end left by an
        // earlier run cannot finish this one.
        QMutexLocker lock(&state->mutex);
        state->progress = 0;
        state->pendingMaximum = -1;
        state->result = -1;
        state->ended = false;
        state->reason.clear();
    }
    ui->progressBar->reset();
    ui->labelMissingDirections->clear();
    ui->labelCalibrationReport->clear();
    ui->coverageView->clear();
    ui->widgetRunCalibration->show();
    // Any earlier connections and the earlier timer are dropped before the new run is wired.
    disconnectRun();
    if (timer) timer->stop();

    // Polling stops before the calibration is prepared for this sensor's id.
    array->stopPolling();
    array->prepareCalibration(sensor->getId());
    // This run's record: whatever an earlier run kept cannot show up here.
    session = array->beginCalibrationSession();
    // A value of -1 means no stall is being timed.
    stalledSinceMs = -1;

    // The timer is created once and reused by later runs.
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &CalibrationDialog::updateProgressBar);
    }
    timer->start(kTimerMs);
    // The run is connected before array->start so no early report is missed.
    connectRun();
    array->start();
    // The button stays disabled until finishRun, which keeps a second run from overlapping this
    // one.
    ui->calibrateMagnetometersPushButton->setEnabled(false);
}

void CalibrationDialog::updateCoverage() {
    if (!session) return;
    const GuiCommon::CoverageModel coverage = session->coverage();
    const auto missing = coverage.missingDirection();
    // The view marks a region only when some samples exist and a direction is missing; otherwise
    // it gets -1 and marks none.
    const int target =
        coverage.total() > 0 && missing ? GuiCommon::CoverageModel::regionOf(*missing) : -1;
    ui->coverageView->setCoverage(coverage.counts(), target);
    ui->labelMissingDirections->setText(
        QString::fromStdString(CalibrationQuality::progressHint(coverage)));
}

void CalibrationDialog::updateProgressBar() {
    // Asked first: once the thread has ended, everything it reported is in
    // the state read below.
    const bool running = array->isRunning();
    int progress, maximum, result;
    bool ended;
    QString reason;
    {
        QMutexLocker lock(&state->mutex);
        progress = state->progress;
        maximum = state->pendingMaximum;
        // The maximum is consumed, so it is applied once per report rather than on every tick.
        state->pendingMaximum = -1;
        result = state->result;
        ended = state->ended;
        reason = state->reason;
    }
    if (maximum >= 0) ui->progressBar->setMaximum(maximum);
    // The bar only moves while it is below its maximum, and never past it; e.g. progress 120
    // against a maximum of 100 shows 100.
    if (ui->progressBar->value() < ui->progressBar->maximum())
        ui->progressBar->setValue(std::min(progress, ui->progressBar->maximum()));
    updateCoverage();

    // A reported result wins over an end or a stall seen on the same tick.
    if (result != -1) {
        finishRun(result, QString());
        return;
    }
    // No result: the run is over when it says so or its thread has ended.
    if (ended || !running) {
        // With no reason given, a generic one fills the %3 of the report and the %1 of the
        // message.
        finishRun(-1, reason.isEmpty() ? tr("the calibration run ended without a result") : reason);
        return;
    }
    // At its end, the run reports at once; standing there means it will not.
    if (ui->progressBar->value() >= ui->progressBar->maximum()) {
        // The stall clock starts on the first tick at the maximum; once more than
        // kResultPatienceMs passes without a result, the run is ended.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (stalledSinceMs < 0) stalledSinceMs = now;
        if (now - stalledSinceMs > kResultPatienceMs)
            finishRun(-1, tr("the calibration run did not report a result"));
    }
}

void CalibrationDialog::finishRun(int result, const QString& reason) {
    timer->stop();
    disconnectRun();
    ui->widgetRunCalibration->hide();

    // The run's verdict, judged once by the worker; only a run that came to
    // a result has one, and it says what the box below says.
    updateCoverage();
    QString report;
    // The verdict comes from this run's session only.
    const std::optional<GuiCommon::CalibrationReport> verdict =
        session ? session->report() : std::nullopt;
    // The detailed report is written only for a run that produced a result and has a verdict.
    if (result != -1 && verdict) report = lines(CalibrationQuality::reportLines(*verdict));
    if (result == -1) {
        const GuiCommon::CoverageModel coverage =
            session ? session->coverage() : GuiCommon::CoverageModel{};
        // Covered regions are the total less the empty ones; e.g. with 2 of 26 empty the report
        // reads "24 of 26".
        report = tr("Attitudes covered: %1 of %2.\nThe calibration ended without a result: %3.")
                     .arg(GuiCommon::CoverageModel::kRegions - coverage.emptyRegions())
                     .arg(GuiCommon::CoverageModel::kRegions)
                     .arg(reason);
    }
    ui->labelCalibrationReport->setText(report);

    if (result == 1) {
        // The tracker keeps the new parameters only until it is switched
        // off, unless its settings are saved.
        QMessageBox box(this);
        box.setWindowTitle(QString());
        box.setText(
            tr("Calibration finished!\nThe calibration data has been "
               "downloaded to the sensor!"));
        box.setInformativeText(
            tr("The tracker uses it until it is switched off. To keep it after a power cycle, "
               "press Save Configuration in the main window."));
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        // Only a successful run changes the magnetometer values shown.
        fillMagnetometerTables();
    } else if (result == 0) {
        GuiCommon::showMessage(
            tr("Calibration was not successful!\nPlease calibrate the "
               "sensor again!"));
    } else {
        GuiCommon::showMessage(tr("The calibration ended without a result: %1.").arg(reason));
    }
    {
        // The result is cleared under the mutex so no stale 1 or 0 is left in the state.
        QMutexLocker lock(&state->mutex);
        state->result = -1;
    }
    // Re-enabled only here, so a new run can start only after this one has been wound up.
    ui->calibrateMagnetometersPushButton->setEnabled(true);
}
