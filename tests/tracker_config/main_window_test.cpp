// The configuration tool's window against simulated trackers: the device
// tree, start and stop, save, boresight, no tracker, rescan while running,
// an unplug and closing while streaming. Boxes are answered by a timer;
// every wait is for an event, with a generous deadline.
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <cmath>

#include "calibration_dialog.h"
#include "chart_view.h"
#include "window_fixture.h"

namespace {

using namespace ConfigTests;

// Row names under "Sensor config" in bit order: row i shows bit i of SensorConfig::channels, so
// 0x03F covers the six magnetometer and acceleration rows and 0x1FF adds the three gyroscope rows.
const char* const kConfigRows[] = {"Magnetometer X", "Magnetometer Y", "Magnetometer Z",
                                   "Acceleration X", "Acceleration Y", "Acceleration Z",
                                   "Gyroscope X",    "Gyroscope Y",    "Gyroscope Z",
                                   "Temperature",    "Navigation"};

// Yaw (degrees) the window shows for the pose, computed as the library does.
float yawDegrees(const sim::Quat& q) {
    // Only the quaternion of a zeroed sample is filled, since that is all fenlarkEulerOri is given
    // here; the first Euler angle is taken as yaw and turned from radians into degrees with 180/π.
    SensorSample s{};
    s.quat[0] = float(q.w);
    s.quat[1] = float(q.x);
    s.quat[2] = float(q.y);
    s.quat[3] = float(q.z);
    float euler[3];
    fenlarkEulerOri(&s, euler);
    return euler[0] * 57.29578f;
}

// Q_SW of a level tracker turned by the heading (degrees) about z.
sim::Quat heading(double degrees) {
    // Half the angle in radians, as a unit quaternion needs: 70 degrees gives h ≈ 0.611 and the
    // quaternion ≈ (0.819, 0, 0, 0.574), the same as rotation(70, 0, 0, 1) in the tracker fixture.
    const double h = degrees * M_PI / 360;
    return {std::cos(h), 0, 0, std::sin(h)};
}

// Angle difference on the circle, in degrees.
float angleOff(float a, float b) {
    // The shorter way round the circle, so a yaw near ±180 does not fail a check: a = 179, b =
    // -179 gives fmod(358, 360) = 358 and min(358, 2) = 2.
    float d = std::fmod(std::fabs(a - b), 360.0f);
    return std::min(d, 360.0f - d);
}

// Two trackers with different stored configurations must each show their own values in their own
// block, and editing any row must select exactly that row.
TEST_F(ConfigWindow, TwoTrackersFillTheTreeAndAnEditSelectsItsRow) {
    // The second block differs in channels, divider, rate and autostart, so a value copied from
    // the first block would be caught.
    SensorConfig second = everything(50);
    second.channels = 0x03F;  // magnetometer and accelerometer only
    second.magDivider = 5;
    second.autoStart = 1;
    configure(addSim(stillTracker("QVTREE1")), everything());
    configure(addSim(stillTracker("QVTREE2")), second);
    openWindow();

    // After the scan nothing streams yet, but start, save and calibration are enabled because
    // trackers were found.
    EXPECT_EQ(status(), "No sensor running");
    EXPECT_TRUE(button("StartPushButton")->isEnabled());
    EXPECT_TRUE(button("SaveConfigurationPushButton")->isEnabled());
    EXPECT_TRUE(action("actionCalibrationParameters")->isEnabled());
    const SensorConfig configs[] = {everything(), second};
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        QTreeWidgetItem* top = block(t);
        EXPECT_EQ(top->text(0), t == 0 ? "QVTREE1" : "QVTREE2");
        QTreeWidgetItem* config = top->child(MainWindow::RowSensorConfig);
        EXPECT_EQ(config->text(0), "Sensor config");
        ASSERT_EQ(config->childCount(), 11);
        for (int i = 0; i < 11; ++i) {
            EXPECT_EQ(config->child(i)->text(0), kConfigRows[i]);
            auto* box = rowWidget<QCheckBox>(config->child(i));
            ASSERT_TRUE(box);
            // For the second block, 0x03F checks rows 0 to 5 and leaves the gyroscope, temperature
            // and navigation rows unchecked.
            EXPECT_EQ(box->isChecked(), bool(configs[t].channels & (1 << i))) << kConfigRows[i];
            // Of the eleven rows, only Navigation (i == 10) is disabled.
            EXPECT_EQ(box->isEnabled(), i != 10) << kConfigRows[i];
        }
        auto* magDiv = rowWidget<QComboBox>(top->child(MainWindow::RowMagDiv));
        ASSERT_TRUE(magDiv);
        // Eight divider choices; the selected index equals the stored divider, so 5 selects the
        // sixth entry.
        EXPECT_EQ(magDiv->count(), 8);
        EXPECT_EQ(magDiv->currentIndex(), configs[t].magDivider);
        auto* freq = rowWidget<QSpinBox>(top->child(MainWindow::RowFrequency));
        ASSERT_TRUE(freq);
        EXPECT_EQ(freq->value(), configs[t].frequency);
        // The spin box limits the frequency to 10 through 2047.
        EXPECT_EQ(freq->minimum(), 10);
        EXPECT_EQ(freq->maximum(), 2047);
        EXPECT_EQ(rowWidget<QCheckBox>(top->child(MainWindow::RowAutostart))->isChecked(),
                  bool(configs[t].autoStart));
        EXPECT_FALSE(rowWidget<QCheckBox>(top->child(MainWindow::RowRaw))->isChecked());
        EXPECT_FALSE(rowWidget<QCheckBox>(top->child(MainWindow::RowAscii))->isChecked());
        auto* profile = rowWidget<QComboBox>(top->child(MainWindow::RowFilterProfile));
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->currentText(), "Standard");
    }

    // An edit in the second block selects its row there.
    rowWidget<QSpinBox>(block(1)->child(MainWindow::RowFrequency))->setValue(60);
    // The spin box edit must leave exactly one item selected: the edited row, not its block.
    ASSERT_EQ(tree()->selectedItems().size(), 1);
    EXPECT_EQ(tree()->selectedItems()[0], block(1)->child(MainWindow::RowFrequency));
    // Row 9 is Temperature; clicking toggles it and moves the selection to block 0.
    rowWidget<QCheckBox>(block(0)->child(MainWindow::RowSensorConfig)->child(9))->click();
    ASSERT_EQ(tree()->selectedItems().size(), 1);
    EXPECT_EQ(tree()->selectedItems()[0], block(0)->child(MainWindow::RowSensorConfig)->child(9));
    // The activated signal is emitted directly, as a user's choice would emit it; setting the
    // index alone would not stand for a user edit.
    rowWidget<QComboBox>(block(0)->child(MainWindow::RowFilterProfile))->activated(1);
    EXPECT_EQ(tree()->selectedItems()[0], block(0)->child(MainWindow::RowFilterProfile));
}

// Starting streams the first tracker into the charts, labels and status bar; selecting the second
// tracker moves the stream to it.
TEST_F(ConfigWindow, StartStreamsIntoTheDisplaysAndAnotherTrackerTakesOver) {
    const sim::Quat pose = heading(70);
    configure(addSim(stillTracker("QVRUN1", pose)), everything());
    configure(addSim(stillTracker("QVRUN2")), everything());
    openWindow();
    start();
    EXPECT_EQ(status(), "Sensor QVRUN1 started.");
    EXPECT_EQ(action("actionStart")->text(), "Stop");
    // Saving is disabled while a tracker streams.
    EXPECT_FALSE(button("SaveConfigurationPushButton")->isEnabled());

    auto* acc = window->findChild<ChartViewOpenGL*>("accChart");
    // Wait for enough records that the chart's maximum, and with it the scale, has settled.
    ASSERT_TRUE(processUntil([&] { return acc->model().recordCount() > 50; }));
    // The scale follows the data: four steps of a quarter of the maximum.
    ASSERT_TRUE(processUntil([&] { return !label("accChartScale0")->text().isEmpty(); }));
    // Scale0 is +4 steps and Scale8 is −4 steps, i.e. ±maximum. The tolerance is 1% plus 0.01 for
    // the label's rounding: a maximum of 10 gives a step of 2.5 and accepts Scale0 within 10 ±
    // 0.11.
    const float step = acc->model().maximum() * 0.25f;
    EXPECT_NEAR(label("accChartScale0")->text().toFloat(), 4 * step, 0.01 * 4 * step + 0.01);
    EXPECT_NEAR(label("accChartScale8")->text().toFloat(), -4 * step, 0.01 * 4 * step + 0.01);
    EXPECT_EQ(label("accChartScale4")->text(), "0.0");
    // By the time the acceleration chart holds over 50 records, the other two charts must have at
    // least one.
    EXPECT_GT(window->findChild<ChartViewOpenGL*>("magChart")->model().recordCount(), 0u);
    EXPECT_GT(window->findChild<ChartViewOpenGL*>("gyrChart")->model().recordCount(), 0u);

    // The orientation reaches the labels; the temperature and the received
    // rate reach the status bar.
    const float yaw = yawDegrees(pose);
    ASSERT_TRUE(processUntil([&] {
        return angleOff(label("labelYawParameter")->text().toFloat(), yaw) < 3;
    })) << label("labelYawParameter")->text().toStdString()
        << " vs " << yaw;
    EXPECT_LT(std::fabs(label("labelPitchParameter")->text().toFloat()), 3);
    EXPECT_LT(std::fabs(label("labelRollParameter")->text().toFloat()), 3);
    ASSERT_TRUE(processUntil([&] { return label("streamLabel")->text().contains("samples/s"); }));
    // The rate label ends with the count of missing samples.
    EXPECT_TRUE(label("streamLabel")->text().endsWith(" missing"));
    EXPECT_TRUE(processUntil([&] { return label("temperatureLabel")->text().toDouble() > 0; }))
        << label("temperatureLabel")->text().toStdString();

    // Only the boresight flag stays editable while running.
    QTreeWidgetItem* top = block(0);
    // While running, frequency and channel widgets are locked and the boresight flag stays
    // editable.
    EXPECT_FALSE(tree()->itemWidget(top->child(MainWindow::RowFrequency), 1)->isEnabled());
    EXPECT_FALSE(
        tree()->itemWidget(top->child(MainWindow::RowSensorConfig)->child(0), 1)->isEnabled());
    EXPECT_TRUE(tree()->itemWidget(top->child(MainWindow::RowBoresight), 1)->isEnabled());

    // Selecting the other tracker restarts with it.
    tree()->setCurrentItem(block(1));
    ASSERT_TRUE(processUntil([&] { return sims[1]->streaming(); }));
    EXPECT_EQ(status(), "Sensor QVRUN2 started.");
    EXPECT_TRUE(processUntil([&] { return !sims[0]->streaming(); }));
    // Stop clears the display: the angles go back to "0.0", the rate label empties and the tree
    // becomes editable again.
    button("StartPushButton")->pressed();
    EXPECT_EQ(status(), "No sensor running");
    EXPECT_EQ(label("labelYawParameter")->text(), "0.0");
    // The rate belonged to the stream that ended.
    EXPECT_EQ(label("streamLabel")->text(), "");
    EXPECT_TRUE(tree()->itemWidget(top->child(MainWindow::RowFrequency), 1)->isEnabled());
}

// In raw mode the scale labels are integers truncated toward zero rather than rounded decimals.
TEST_F(ConfigWindow, RawModeScaleLabelsAreTruncatedIntegers) {
    SensorConfig raw = everything();
    raw.raw = 1;
    configure(addSim(stillTracker("QVRAW01")), raw);
    openWindow();
    start();
    auto* acc = window->findChild<ChartViewOpenGL*>("accChart");
    ASSERT_TRUE(processUntil([&] { return !label("accChartScale0")->text().isEmpty(); }));
    const float step = acc->model().maximum() * 0.25f;
    // A step above 1 means at least the outer labels are nonzero, so truncation is actually
    // exercised.
    ASSERT_GT(step, 1);
    // Label 4−k is k steps above the middle and 4+k is k steps below: with a step of 2.7, k = 1
    // gives Scale3 "2" and Scale5 "-2", because trunc(-2.7) is -2.
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(label(QString("accChartScale%1").arg(4 - k))->text(),
                  QString::number(static_cast<long long>(std::trunc(k * step))));
        EXPECT_EQ(label(QString("accChartScale%1").arg(4 + k))->text(),
                  QString::number(static_cast<long long>(std::trunc(-k * step))));
    }
    // No orientation in RAW mode: the angles stay at rest.
    EXPECT_EQ(label("labelYawParameter")->text(), "0.0");
}

// Settings saved through the window must live in the simulator's state file and show again after a
// fresh simulator and window.
TEST_F(ConfigWindow, SavedSettingsSurviveASimulatorRestart) {
    sim::Options options = stillTracker("QVSAVE1");
    // The state file is in the scratch directory, so the rebuilt simulator reads back what the
    // first one stored.
    options.stateFile = (scratch / "tracker.state").string();
    configure(addSim(options), everything());
    openWindow();
    rowWidget<QSpinBox>(block(0)->child(MainWindow::RowFrequency))->setValue(50);
    rowWidget<QCheckBox>(block(0)->child(MainWindow::RowSensorConfig)->child(9))->click();
    // Exactly one box must appear, confirming the save to this tracker.
    button("SaveConfigurationPushButton")->pressed();
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_EQ(boxes.texts()[0], "The configuration has been successfully saved to sensor QVSAVE1.");

    // The window is released first, then the simulators; the new simulator is built from the same
    // options, so only the state file carries the saved values to the fresh scan.
    window.reset();
    sims.clear();
    addSim(options);
    openWindow();
    EXPECT_EQ(rowWidget<QSpinBox>(block(0)->child(MainWindow::RowFrequency))->value(), 50);
    EXPECT_FALSE(
        rowWidget<QCheckBox>(block(0)->child(MainWindow::RowSensorConfig)->child(9))->isChecked());
}

// Boresight without a running tracker only warns; once streaming, it turns the displayed heading
// to zero and sets the tree's flag.
TEST_F(ConfigWindow, BoresightNeedsARunningTrackerAndZeroesTheHeading) {
    const sim::Quat pose = heading(60);
    configure(addSim(stillTracker("QVBORE1", pose)), everything());
    openWindow();
    action("actionHeading")->trigger();
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_EQ(boxes.texts()[0], "There's currently no sensor running");

    start();
    const float yaw = yawDegrees(pose);
    // Wait until the displayed yaw matches the 60-degree pose, so the later zero shows the
    // boresight had an effect.
    ASSERT_TRUE(processUntil(
        [&] { return angleOff(label("labelYawParameter")->text().toFloat(), yaw) < 3; }));
    action("actionHeading")->trigger();
    ASSERT_TRUE(processUntil([&] {
        return angleOff(label("labelYawParameter")->text().toFloat(), 0) < 2;
    })) << label("labelYawParameter")->text().toStdString();
    // The flag the boresight set shows in the tree.
    EXPECT_TRUE(rowWidget<QCheckBox>(block(0)->child(MainWindow::RowBoresight))->isChecked());
    // The boresight itself raises no box; the only box is the earlier warning.
    EXPECT_EQ(boxes.texts().size(), 1u);
}

// With only a port that does not exist, the scan finds nothing: the tree is empty, every control
// is disabled and the status names the port.
TEST_F(ConfigWindow, WithoutTrackersTheTreeIsEmptyAndTheControlsDisabled) {
    // A port that is not there: discovery leaves it out and says why.
    setenv(Quorvane::kExtraPortsVariable, "/dev/pts/no-such-tracker", 1);
    // The window is built directly rather than through openWindow, so only the environment set
    // above feeds the scan.
    window = std::make_unique<MainWindow>();
    window->show();
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(button("StartPushButton")->isEnabled());
    EXPECT_FALSE(button("SaveConfigurationPushButton")->isEnabled());
    EXPECT_FALSE(action("actionStart")->isEnabled());
    EXPECT_FALSE(action("actionCalibrationParameters")->isEnabled());
    EXPECT_TRUE(status().startsWith("No tracker found.")) << status().toStdString();
    EXPECT_TRUE(status().contains("/dev/pts/no-such-tracker")) << status().toStdString();
    action("actionStart")->trigger();  // disabled: nothing happens
    EXPECT_TRUE(boxes.texts().empty());
}

// Answering No to the rescan question must keep the same tree and the running stream.
TEST_F(ConfigWindow, RescanWhileRunningAnsweredNoLeavesItRunning) {
    configure(addSim(stillTracker("QVKEEP1")), everything());
    openWindow();
    start();
    QTreeWidgetItem* top = block(0);
    boxes.questionAnswer = QMessageBox::No;
    button("RescanPushButton")->pressed();
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_EQ(boxes.texts()[0], "You are currently running a sensor!");
    EXPECT_EQ(boxes.seen[0].informative,
              "Do you want to cancel this sensor and scan for new devices?");
    // The same item pointer shows the tree was not rebuilt.
    EXPECT_EQ(block(0), top);
    EXPECT_EQ(status(), "Sensor QVKEEP1 started.");
    EXPECT_EQ(button("StartPushButton")->text(), "Stop");
    auto* acc = window->findChild<ChartViewOpenGL*>("accChart");
    const std::size_t before = acc->model().recordCount();
    // Records still grow, so the stream went on rather than merely keeping its labels.
    EXPECT_TRUE(processUntil([&] { return acc->model().recordCount() > before + 10; }));
}

// An unplug while running: the window says it is reconnecting, and the same
// tracker on another path brings the charts and the angles back without a
// click; a second unplug is stopped with Stop while it is looked for.
TEST_F(ConfigWindow, AnUnplugWhileRunningReconnectsAndStopEndsTheSearch) {
    // The tracker is turned 30 degrees here and -60 degrees after it comes back, so the yaw shows
    // which device is streaming.
    sim::TrackerSim& device = addSim(stillTracker("QVGONE1", heading(30)));
    configure(device, everything());
    // The window knows the tracker by a link, moved to the new terminal when
    // the tracker comes back (as udev moves /dev/serial/by-id links), so the
    // environment stays as it is while the library searches.
    const fs::path link = scratch / "tracker-link";
    fs::create_symlink(device.devicePath(), link);
    setenv(Quorvane::kExtraPortsVariable, link.c_str(), 1);
    window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_EQ(tree()->topLevelItemCount(), 1);
    start();
    auto* acc = window->findChild<ChartViewOpenGL*>("accChart");
    ASSERT_TRUE(processUntil([&] { return acc->model().recordCount() > 10; }));
    // After the unplug the window reports the search and keeps offering Stop, since the stream has
    // not been ended by the user.
    device.unplug();
    ASSERT_TRUE(processUntil([&] { return status() == "Reconnecting to QVGONE1..."; }))
        << status().toStdString();
    EXPECT_EQ(button("StartPushButton")->text(), "Stop");

    // Plugged in again on another path, after a power cycle, turned: the
    // library writes the configuration back and the displays go on.
    sim::TrackerSim& back = addSim(stillTracker("QVGONE1", heading(-60)));
    // The new link is made beside the old one and renamed over it, and rename replaces the target
    // in one step, so the search never sees the link missing.
    const fs::path fresh = scratch / "tracker-link.new";
    fs::create_symlink(back.devicePath(), fresh);
    fs::rename(fresh, link);
    ASSERT_TRUE(processUntil([&] { return status() == "Sensor QVGONE1 running again."; }))
        << status().toStdString();
    // Growth past this count, together with the -60 degree yaw, proves the data comes from the new
    // device.
    const std::size_t records = acc->model().recordCount();
    ASSERT_TRUE(processUntil([&] {
        return acc->model().recordCount() > records + 10 &&
               angleOff(label("labelYawParameter")->text().toFloat(), yawDegrees(heading(-60))) < 2;
    })) << label("labelYawParameter")->text().toStdString();
    // The rate label counts the one reconnect.
    ASSERT_TRUE(processUntil([&] {
        return label("streamLabel")->text().contains("reconnects: 1");
    })) << label("streamLabel")->text().toStdString();

    // A second unplug followed by Stop during the search must end the search and reset the window
    // like a normal stop, with no box.
    back.unplug();
    ASSERT_TRUE(processUntil([&] { return status() == "Reconnecting to QVGONE1..."; }));
    button("StartPushButton")->pressed();
    EXPECT_EQ(button("StartPushButton")->text(), "Start");
    EXPECT_EQ(action("actionStart")->text(), "Start");
    EXPECT_EQ(status(), "No sensor running");
    EXPECT_EQ(label("labelYawParameter")->text(), "0.0");
    EXPECT_TRUE(button("SaveConfigurationPushButton")->isEnabled());
    EXPECT_TRUE(tree()->itemWidget(block(0)->child(MainWindow::RowFrequency), 1)->isEnabled());
    EXPECT_TRUE(boxes.texts().empty());
}

// Destroying the window while streaming must stop the tracker so that a later scan can find it
// again.
TEST_F(ConfigWindow, ClosingWhileStreamingStopsTheTrackerAndLeavesItUsable) {
    sim::TrackerSim& device = addSim(stillTracker("QVSHUT1"));
    configure(device, everything());
    openWindow();
    start();
    // Wait until the simulator really streams, so the check below shows that closing stopped it.
    ASSERT_TRUE(processUntil([&] { return device.streaming(); }));
    window.reset();
    EXPECT_TRUE(processUntil([&] { return !device.streaming(); }));
    // The device answers again: a new scan finds it.
    openWindow();
    EXPECT_EQ(block(0)->text(0), "QVSHUT1");
}

}  // namespace

namespace {

using namespace ConfigTests;

// A full magnetometer calibration from the Device menu, on a tracker that
// turns about every axis at 400 Hz (3000 samples in about 8 s).
TEST_F(ConfigWindow, CalibrationFromTheMenuRunsToItsEnd) {
    // Five scripted turns give data about every axis, and the soft iron is off identity, so there
    // is something to calibrate.
    sim::Options options = stillTracker("QVCAL01");
    options.motion.kind = sim::Motion::Kind::Scripted;
    options.motion.script = sim::parseMotionScript(
        "1.0 90 0 0\n1.0 0 90 0\n1.0 0 0 90\n1.0 50 -60 40\n1.0 -70 30 60\n");
    options.environment.softIron = {{{1.04, 0.02, -0.01}, {0.02, 0.97, 0.03}, {-0.01, 0.03, 1.01}}};
    SensorConfig config = everything(400);
    // Bits 0 to 8 stream magnetometer, accelerometer and gyroscope only.
    config.channels = 0x1FF;
    configure(addSim(options), config);
    openWindow();

    const QString success =
        "Calibration finished!\nThe calibration data has been downloaded to the sensor!";
    bool pressed = false, closed = false;
    // The calibration dialog is modal and trigger() does not return until it closes, so this timer
    // drives it: it presses Calibrate once the button is enabled, then closes the dialog when the
    // button is enabled again and a box has been recorded.
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CalibrationDialog*>(QApplication::activeModalWidget());
        if (!dialog || closed) return;
        auto* run = dialog->findChild<QPushButton*>("calibrateMagnetometersPushButton");
        if (!pressed && run->isEnabled()) {
            pressed = true;
            run->pressed();
        } else if (pressed && run->isEnabled() && !boxes.texts().empty()) {
            closed = true;
            dialog->close();
        }
    });
    driver.start();
    // After 120 s this records a failure and rejects the modal dialog, so trigger() returns
    // instead of hanging the test.
    QTimer patience;
    patience.setSingleShot(true);
    QObject::connect(&patience, &QTimer::timeout, [&] {
        ADD_FAILURE() << "the calibration did not come back";
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    patience.start(120000);
    action("actionCalibrationParameters")->trigger();
    // After the dialog, exactly the success box must have appeared, nothing must be streaming and
    // the dialog must have been destroyed.
    EXPECT_TRUE(pressed);
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_EQ(boxes.texts()[0], success);
    EXPECT_EQ(status(), "No sensor running");
    EXPECT_EQ(button("StartPushButton")->text(), "Start");
    EXPECT_FALSE(window->findChild<CalibrationDialog*>());
}

}  // namespace
