// The main window's chart column with its scale labels and legends, the
// status bar, and what the charts show for a tracker's display mask.
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPalette>
#include <QSpacerItem>
#include <QStatusBar>
#include <QVBoxLayout>
#include <cmath>

#include "chart_scale.h"
#include "chart_view.h"
#include "main_window.h"
#include "main_window_form.h"
#include "opengl_view.h"
#include "sensor_object.h"

namespace {

// Samples each chart holds; axisText divides it by the output rate to get the seconds shown, so at
// 100 Hz a chart spans 500 / 100 = 5 s.
constexpr unsigned kChartCapacity = 500;

// The colour is set for all three colour groups so the swatch keeps it when the window is inactive
// or the label disabled. Auto-fill is needed for the Window role to be painted at all.
QLabel* swatch(QWidget* parent, const QColor& colour) {
    auto* label = new QLabel(parent);
    label->setFixedSize(15, 15);
    QPalette palette = label->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, colour);
    label->setPalette(palette);
    label->setAutoFillBackground(true);
    return label;
}

// A fixed width keeps the three legend letters evenly spaced whatever the glyph widths.
QLabel* letter(QWidget* parent, const char* text) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setFixedSize(30, 15);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// Title, the nine scale labels beside the chart, and the row below it: the
// unit and the time axis on the left, the x/y/z legend on the right.
ChartScale* addChartBlock(QVBoxLayout* column, QWidget* parent, const QString& title,
                          ChartViewOpenGL* chart, QLabel** scaleLabels, QLabel** axisLabel) {
    // The chart's object name must be set before this call: the ChartScale and the axis label take
    // their names from it, so "magChart" gives "magChartAxis".
    const QString name = chart->objectName();
    auto* titleLabel = new QLabel(title, parent);
    titleLabel->setFixedHeight(15);
    titleLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(titleLabel);

    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    auto* scale = new ChartScale(name, parent);
    // The window's label arrays have nine entries each; they are filled with pointers owned by the
    // scale.
    for (int i = 0; i < ChartScale::kLabels; ++i) scaleLabels[i] = scale->label(i);
    row->addWidget(scale);
    chart->resize(600, 200);
    // Small enough that three charts with their rows fit the window's
    // smallest size; a larger window gives them the room.
    chart->setMinimumSize(300, 100);
    chart->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->addWidget(chart);
    // Stretch 1 lets the three chart rows share the spare height, while the title and the row
    // below keep their fixed 15 px.
    column->addLayout(row, 1);

    auto* below = new QHBoxLayout();
    *axisLabel = new QLabel(parent);
    (*axisLabel)->setObjectName(name + QStringLiteral("Axis"));
    (*axisLabel)->setFixedHeight(15);
    below->addWidget(*axisLabel);
    below->addStretch(1);
    auto* legend = new QHBoxLayout();
    legend->setAlignment(Qt::AlignRight | Qt::AlignTop);
    legend->addWidget(swatch(parent, QColor(255, 0, 0)));
    legend->addWidget(letter(parent, "x"));
    legend->addWidget(swatch(parent, QColor(0, 255, 0)));
    legend->addWidget(letter(parent, "y"));
    legend->addWidget(swatch(parent, QColor(0, 0, 255)));
    legend->addWidget(letter(parent, "z"));
    below->addLayout(legend);
    column->addLayout(below);
    return scale;
}

// "m/s^2; 5.0 s shown, grid every 0.5 s": the unit of the values and the
// time axis (the chart holds its capacity in samples, a grid line every 50).
QString axisText(const QString& unit, int frequency) {
    // Before a start the rate is 0, so only the unit is shown and no division happens. At 200 Hz:
    // 500 / 200 = 2.5 s shown, and 50 / 200 = 0.25 s per grid line.
    if (frequency <= 0) return unit;
    const double window = double(kChartCapacity) / frequency;
    const double grid = 50.0 / frequency;
    return QCoreApplication::translate("MainWindow", "%1;  time: last %2 s, grid every %3 s")
        .arg(unit, QString::number(window, 'g', 3), QString::number(grid, 'g', 2));
}

}  // namespace

// The charts are stacked top to bottom in the order magnetometer, acceleration, gyroscope. The
// axis labels only exist after addChartBlock, so showChartUnits must come last.
void MainWindow::buildChartColumn() {
    QWidget* parent = ui->horizontalLayoutWidget;
    QVBoxLayout* column = ui->verticalLayoutRight;
    column->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Fixed));

    magChart = new ChartViewOpenGL(kChartCapacity, parent);
    magChart->setObjectName(QStringLiteral("magChart"));
    magChart->setXAxis(1, 50, true, true);
    magChart->setYAxis(1, 25, false);
    magChart->setScale(1, 1, 1);
    magScale =
        addChartBlock(column, parent, tr("Magnetometer"), magChart, magScaleLabels, &magAxisLabel);

    accChart = new ChartViewOpenGL(kChartCapacity, parent);
    accChart->setObjectName(QStringLiteral("accChart"));
    accChart->setXAxis(1, 50, true, true);
    accChart->setYAxis(1, 25, false);
    accScale =
        addChartBlock(column, parent, tr("Acceleration"), accChart, accScaleLabels, &accAxisLabel);

    gyrChart = new ChartViewOpenGL(kChartCapacity, parent);
    gyrChart->setObjectName(QStringLiteral("gyrChart"));
    gyrChart->setXAxis(1, 50, true, true);
    gyrChart->setYAxis(1, 25, false);
    gyrChart->setScale(1, 100.0f / 7.0f, 1);
    gyrScale =
        addChartBlock(column, parent, tr("Gyroscope"), gyrChart, gyrScaleLabels, &gyrAxisLabel);
    // No tracker has started yet, so the labels show the scaled units without a time axis.
    showChartUnits(false, 0);
}

// The order of addWidget is the left-to-right order in the status bar, each item with stretch 1.
// temperatureName is created without a parent and becomes a child of the status bar when added.
void MainWindow::buildStatusBar() {
    statusLabel.setObjectName(QStringLiteral("statusLabel"));
    statusLabel.setFrameShadow(QFrame::Sunken);
    statusLabel.setFrameShape(QFrame::Panel);
    statusLabel.setText(QStringLiteral("---"));
    auto* temperatureName = new QLabel(tr("Temperature : "));
    temperatureName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    temperatureLabel.setObjectName(QStringLiteral("temperatureLabel"));
    temperatureLabel.setFrameShadow(QFrame::Sunken);
    temperatureLabel.setFrameShape(QFrame::Panel);
    temperatureLabel.setText(QStringLiteral("---"));
    temperatureLabel.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    streamLabel.setObjectName(QStringLiteral("streamLabel"));
    streamLabel.setFrameShadow(QFrame::Sunken);
    streamLabel.setFrameShape(QFrame::Panel);
    ui->statusBar->addWidget(&statusLabel, 1);
    ui->statusBar->addWidget(temperatureName, 1);
    ui->statusBar->addWidget(&temperatureLabel, 1);
    ui->statusBar->addWidget(&streamLabel, 1);
    recordLabel.setObjectName(QStringLiteral("recordLabel"));
    recordLabel.setFrameShadow(QFrame::Sunken);
    recordLabel.setFrameShape(QFrame::Panel);
    // Stays hidden until a recording is shown.
    recordLabel.setVisible(false);
    ui->statusBar->addWidget(&recordLabel, 1);
}

// Bits of the mask: 1 acceleration, 2 gyroscope, 4 magnetometer, 8 the 3D view. For example, mask
// 15 enables all four and takes the per-chart axes below, while mask 3 disables the magnetometer
// chart and the view.
void MainWindow::enableDisplays(int mask) {
    accChart->setEnabled(mask & 1);
    gyrChart->setEnabled(mask & 2);
    magChart->setEnabled(mask & 4);
    orientationView->setEnabled(mask & 8);
    // Only exactly 3 gives all three charts one shared axis and unit scale and clears the
    // temperature. Any other mask, including one with more bits set, falls through.
    if (mask == 3) {
        for (ChartViewOpenGL* chart : {accChart, gyrChart, magChart}) {
            chart->setYAxis(1, 30, true);
            chart->setScale(1, 1, 1);
        }
        temperatureLabel.setText(QStringLiteral("---"));
        return;
    }
    magChart->setYAxis(1, 20, true);
    magChart->setScale(1, 1, 1);
    accChart->setYAxis(1, 25, true);
    accChart->setScale(1, 1, 1);
    gyrChart->setScale(1, 2000, 1);
    gyrChart->setYAxis(1, 20, true);
}

void MainWindow::showChartUnits(bool raw, int frequency) {
    // RAW readings are the chips' integer counts.
    const QString counts = tr("counts");
    // In RAW mode all three charts show counts; otherwise each shows its own physical unit.
    magAxisLabel->setText(axisText(raw ? counts : QStringLiteral("\u00b5T"), frequency));
    accAxisLabel->setText(axisText(raw ? counts : QStringLiteral("m/s\u00b2"), frequency));
    gyrAxisLabel->setText(axisText(raw ? counts : QStringLiteral("rad/s"), frequency));
}

// Labels 0–3 get +4, +3, +2 and +1 steps from the top, and labels 5–8 get -1 to -4 steps; the
// middle label 4 is never written. With no current sensor, the values are formatted as scaled.
void MainWindow::updateScaleLabels(ChartScale* scale, float maximum) {
    SensorObject* sensor = sensorArray.currentSensor();
    const bool raw = sensor && sensor->isEnabledRaw();
    const float step = maximum * 0.25f;
    // Worked example: maximum 8 gives a step of 2, so the labels read 8, 6, 4, 2 and -2, -4, -6,
    // -8. In RAW mode with maximum 10 the step is 2.5, and truncation toward zero gives 10, 7, 5,
    // 2 and -2, -5, -7, -10.
    for (int k = 4; k >= 1; --k) {
        const float value = k * step;
        const QString up = raw ? QString::number(static_cast<long long>(std::trunc(value)))
                               : QString::number(value, 'g', 3);
        const QString down = raw ? QString::number(static_cast<long long>(std::trunc(-value)))
                                 : QString::number(-value, 'g', 3);
        scale->setText(4 - k, up);
        scale->setText(4 + k, down);
    }
}

// Each of the three slots routes its chart's maximum to that chart's own scale column.
void MainWindow::updateAccLabels(float maximum) {
    updateScaleLabels(accScale, maximum);
}
void MainWindow::updateGyrLabels(float maximum) {
    updateScaleLabels(gyrScale, maximum);
}
void MainWindow::updateMagLabels(float maximum) {
    updateScaleLabels(magScale, maximum);
}
