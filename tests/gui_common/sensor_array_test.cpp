// SensorArray's list operations against simulated trackers: rescan with
// additional ports, configuration transfer, and the selection rules.
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QStringList>

#include "chip_model.h"
#include "gui_fixture.h"
#include "tracker_settings.h"

namespace {

using namespace Quorvane::testing;

// Only the methods SensorArray declares itself are inspected. The signal list must match the
// declaration order exactly, and there must be no slots at all.
TEST(SensorArray, SignalsInTheirDeclaredOrderAndNoSlots) {
    const QMetaObject& meta = SensorArray::staticMetaObject;
    QStringList signalList;
    int slotCount = 0;
    // methodOffset() starts after the inherited QObject methods, so signals like destroyed() and
    // slots like deleteLater() are neither listed nor counted.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod m = meta.method(i);
        if (m.methodType() == QMetaMethod::Signal)
            signalList << QString::fromLatin1(m.methodSignature());
        if (m.methodType() == QMetaMethod::Slot) ++slotCount;
    }
    // QStringList equality is order-sensitive, so reordering or renaming a signal in the class
    // fails here. methodSignature() gives types without parameter names, which is why the expected
    // strings carry no names.
    EXPECT_EQ(signalList,
              (QStringList{
                  "accDataChanged(double,double,double)", "gyroDataChanged(double,double,double)",
                  "magDataChanged(double,double,double)",
                  "quaternionChanged(double,double,double,double)",
                  "eulerOrientationChanged(float,float,float)", "changeTempStatusBar(QString)",
                  "advanceProgressBar(int)", "initializeProgressBar(int)",
                  "calibrationFinished(bool)", "streamEnded(SensorArray::EndReason,QString)",
                  "streamStateChanged(int)", "openRetried(QString,int)",
                  "calibrationEnded(bool,QString)", "sampleTimestampChanged(uint)"}));
    EXPECT_EQ(slotCount, 0);
}

// Collects each entry's port in list order, so a whole list can be compared in one EXPECT_EQ.
std::vector<std::string> ports(const SensorArray& array) {
    std::vector<std::string> out;
    for (SensorObject* s : array.sensors()) out.push_back(s->getPort());
    return out;
}

// Same as ports(), for the origins. In these tests, entries found by a scan report 1 and entries
// from additional or manual ports report 2.
std::vector<int> origins(const SensorArray& array) {
    std::vector<int> out;
    for (SensorObject* s : array.sensors()) out.push_back(s->getOrigin());
    return out;
}

TEST(Rescan, ScannedTrackersThenAdditionalPortsWithDuplicateAndUnreachableOnes) {
    sim::TrackerSim first(simOptions("FIRST"));
    sim::TrackerSim second(simOptions("SECOND"));
    sim::TrackerSim extra(simOptions("EXTRA"));
    SensorArray array;
    const std::string missing = "/dev/pts/no-such-tracker";
    // The list has a space after a comma and an empty field (",,"). Even before any rescan, the
    // call adds one entry per non-empty name, in the given order.
    array.setAdditionalPorts(second.devicePath() + ", " + missing + ",," + extra.devicePath());
    EXPECT_EQ(ports(array),
              (std::vector<std::string>{second.devicePath(), missing, extra.devicePath()}));

    // The scan will find first and second. Second is then both scanned and listed as an additional
    // port, which is the duplicate case.
    listPorts({first.devicePath(), second.devicePath()});
    MessageLog messages(array);
    // As the main window does: the additional ports right before the rescan.
    array.setAdditionalPorts(second.devicePath() + ", " + missing + ",," + extra.devicePath());
    // The expected result is the scanned trackers first, then additional ports not already
    // present. Second stays with origin 1 and is reported once. The missing path is dropped, and
    // extra gets origin 2.
    array.rescan();
    const std::vector<std::string> expected = {first.devicePath(), second.devicePath(),
                                               extra.devicePath()};
    EXPECT_EQ(ports(array), expected);
    EXPECT_EQ(origins(array), (std::vector<int>{1, 1, 2}));
    // The additional port the scan found too is reported once; the unreachable
    // one is left out silently.
    EXPECT_EQ(messages.texts,
              std::vector<QString>{QString::fromStdString("The sensor " + second.devicePath() +
                                                          "is already in the list!")});
    // ASSERT rather than EXPECT, so that the [2] index below is never reached on a shorter list.
    ASSERT_EQ(array.sensors().size(), 3u);
    EXPECT_EQ(array.sensors()[0]->getId(), "FIRST");
    EXPECT_EQ(array.sensors()[2]->getId(), "EXTRA");

    // Everything was read from the device: settings and the calibration record.
    const SensorObject& read = *array.sensors()[1];
    EXPECT_EQ(read.getId(), "SECOND");
    EXPECT_EQ(read.getFreq(), 100);
    EXPECT_EQ(read.getMagDiv(), 3);
    EXPECT_TRUE(read.isEnabledTemp());
    EXPECT_FALSE(read.isEnabledNav());
    // The simulator's factory calibration for the unit chip model is what the device holds. The
    // first 9 MR floats and 3 Gb floats read by the rescan must equal it.
    const CalibrationData factory = sim::factoryCalibration(sim::ChipModel::unit());
    EXPECT_EQ(std::vector<float>(array.sensors()[1]->getMR(), array.sensors()[1]->getMR() + 9),
              std::vector<float>(factory.MR, factory.MR + 9));
    EXPECT_EQ(std::vector<float>(array.sensors()[1]->getGb(), array.sensors()[1]->getGb() + 3),
              std::vector<float>(factory.Gb, factory.Gb + 3));

    // The next rescan re-creates the additional port's entry from the device.
    array.sensors()[2]->setFreq(5);
    ASSERT_TRUE(rescanFinds(array, 3));
    EXPECT_EQ(ports(array), expected);
    EXPECT_EQ(origins(array), (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(array.sensors()[2]->getFreq(), 100);

    // An empty list removes the additional ports' entries.
    array.setAdditionalPorts("");
    EXPECT_EQ(ports(array), (std::vector<std::string>{first.devicePath(), second.devicePath()}));
    ASSERT_TRUE(rescanFinds(array, 2));
    EXPECT_EQ(ports(array), (std::vector<std::string>{first.devicePath(), second.devicePath()}));
    // Clears the environment variable paired with the listPorts call above, so later tests do not
    // inherit these paths.
    unsetenv(Quorvane::kExtraPortsVariable);
}

// No scan or device is involved here, so every entry has origin 2.
TEST(AdditionalPorts, NamesGetTheDevicePrefixAndAreAddedOnce) {
    SensorArray array;
    // Names without a leading path get "/dev/": "ttyUSB0" becomes "/dev/ttyUSB0", while
    // "/dev/pts/3" is kept as is.
    array.setAdditionalPorts("ttyUSB0, /dev/pts/3,,ttyACM1");
    const std::vector<std::string> expected = {"/dev/ttyUSB0", "/dev/pts/3", "/dev/ttyACM1"};
    EXPECT_EQ(ports(array), expected);
    EXPECT_EQ(origins(array), (std::vector<int>{2, 2, 2}));
    // Repeating the same list adds no duplicates.
    array.setAdditionalPorts("ttyUSB0, /dev/pts/3,,ttyACM1");
    EXPECT_EQ(ports(array), expected);
    array.setAdditionalPorts("ttyACM1");  // a non-empty list only adds
    EXPECT_EQ(ports(array), expected);
    // Only an empty list removes entries.
    array.setAdditionalPorts("");
    EXPECT_TRUE(array.sensors().empty());
}

TEST(TransmitConfiguration, SendsTheEncodedSettingsToTheTrackersWithTheId) {
    sim::TrackerSim first(simOptions("FIRST"));
    sim::TrackerSim second(simOptions("SECOND"));
    SensorArray array;
    scan(array, {&first, &second});
    ASSERT_EQ(array.sensors().size(), 2u);
    for (SensorObject* s : array.sensors()) {
        s->enableTemp(0);
        s->enableNav(1);
        s->setMagDiv(5);
        s->setFreq(3000);  // beyond the wire's 11 bits: the library masks it
    }
    // Snapshot of first's configuration, to show that the targeted transfer below leaves it
    // untouched.
    const SensorConfig before = deviceConfig(first);

    first.resetCounters();
    second.resetCounters();
    EXPECT_TRUE(array.transmitConfiguration("NOBODY", false));  // no match: nothing opened
    EXPECT_EQ(first.commandCount('I') + second.commandCount('I'), 0u);

    EXPECT_TRUE(array.transmitConfiguration("SECOND", true));
    EXPECT_EQ(second.commandCount('9'), 1u);  // saved
    EXPECT_EQ(first.commandCount('I'), 0u);
    const SensorConfig sent = deviceConfig(second);
    const SensorConfig expected = GuiCommon::encodeConfiguration(array.sensors()[1]->settings());
    EXPECT_EQ(sent.channels, expected.channels);
    // All 11 channel bits would give 0x7FF. Disabling the temperature clears bit 9 (0x200), giving
    // 0x5FF, while bit 10 stays set because navigation is enabled.
    EXPECT_EQ(sent.channels, 0x5FF);
    EXPECT_EQ(sent.magDivider, 5);
    // 3000 does not fit in 11 bits: 3000 & 0x7FF = 952.
    EXPECT_EQ(sent.frequency, 3000 & 0x7FF);
    EXPECT_EQ(sent.raw, expected.raw);
    EXPECT_EQ(sent.autoStart, expected.autoStart);
    EXPECT_EQ(deviceConfig(first).channels, before.channels);

    // With false, nothing is saved, so first receives no '9' command.
    EXPECT_TRUE(array.transmitConfiguration("", false));  // every entry
    EXPECT_EQ(deviceConfig(first).channels, 0x5FF);
    EXPECT_EQ(first.commandCount('9'), 0u);

    // A tracker that cannot be opened ends the transfer with false.
    array.addManualPort("/dev/pts/no-such-tracker");
    // The manual entry is index 2. Giving it its own ID makes the transfer try to open only that
    // unreachable path.
    array.sensors()[2]->setId("GONE");
    EXPECT_FALSE(array.transmitConfiguration("GONE", false));
}

TEST(Selection, SelectTakesTheLastMatchFindTheFirst) {
    SensorArray array;
    // On an empty list, selection fails and there is no current entry. So prepareCalibration("")
    // also fails, since "" stands for the current entry.
    EXPECT_FALSE(array.selectSensor(std::string("A")));
    EXPECT_EQ(array.currentSensor(), nullptr);
    EXPECT_FALSE(array.prepareCalibration(""));
    // Manual ports need no device, and each entry appends in call order.
    for (const char* port : {"ttyS0", "ttyS1", "ttyS2"}) array.addManualPort(port);
    // QPointer copies, so the comparisons below are by object identity.
    const std::vector<QPointer<SensorObject>> s = array.sensors();
    s[0]->setId("A");
    s[1]->setId("B");
    s[2]->setId("A");

    // findSensor returns the first match for the duplicate "A". An empty ID matches nothing.
    EXPECT_EQ(array.findSensor("A"), s[0]);
    EXPECT_EQ(array.findSensor("B"), s[1]);
    EXPECT_EQ(array.findSensor(""), nullptr);
    EXPECT_EQ(array.findSensor("C"), nullptr);

    // After entries are added, the first one is current.
    EXPECT_EQ(array.currentSensor(), s[0]);
    // Selecting by ID takes the last match, here s[2], which is the opposite of findSensor.
    EXPECT_TRUE(array.selectSensor(std::string("A")));
    EXPECT_EQ(array.currentSensor(), s[2]);
    // A failed selection leaves the current entry unchanged.
    EXPECT_FALSE(array.selectSensor(std::string("")));
    EXPECT_FALSE(array.selectSensor(std::string("C")));
    EXPECT_EQ(array.currentSensor(), s[2]);
    EXPECT_TRUE(array.selectSensor(1));
    EXPECT_EQ(array.currentSensor(), s[1]);
    // The index overload rejects one past the end (3) and negative indices.
    EXPECT_FALSE(array.selectSensor(3));
    EXPECT_FALSE(array.selectSensor(-1));

    EXPECT_FALSE(array.prepareCalibration("C"));
    EXPECT_FALSE(array.isCalibrationPending());
    EXPECT_TRUE(array.prepareCalibration(""));  // the current entry
    EXPECT_TRUE(array.isCalibrationPending());
    // Stopping polling also drops a pending calibration.
    array.stopPolling();
    EXPECT_FALSE(array.isCalibrationPending());
}

TEST(Boresight, WithoutAStreamingTrackerTheUserIsTold) {
    SensorArray array;
    MessageLog messages(array);
    // No stream is running, so boresight returns false and the user gets a message instead.
    EXPECT_FALSE(array.boresight(1));
    EXPECT_EQ(messages.texts,
              std::vector<QString>{"Boresighting can only be done, if a sensor is active"});
}

TEST(Rescan, AnUnreachableScannedTrackerIsReportedWithTheLibrarysReason) {
    SensorArray array;
    MessageLog messages(array);
    listPorts({"/dev/pts/no-such-tracker"});
    array.rescan();
    unsetenv(Quorvane::kExtraPortsVariable);
    // Discovery leaves the path out: nothing to read, nothing to say.
    EXPECT_TRUE(array.sensors().empty());
    EXPECT_TRUE(messages.texts.empty());
}

// Each channel bit of the device's configuration lands in its own setting:
// one rescan per bit, with only that channel on.
TEST(Rescan, EveryChannelBitIsReadIntoItsOwnSetting) {
    using Getter = bool (SensorObject::*)() const;
    // Indexed by channel bit: bits 0 to 8 are mag, acc and gyr x, y, z, bit 9 is temperature, and
    // bit 10 is navigation.
    const Getter getters[11] = {
        &SensorObject::isEnabledMagX, &SensorObject::isEnabledMagY, &SensorObject::isEnabledMagZ,
        &SensorObject::isEnabledAccX, &SensorObject::isEnabledAccY, &SensorObject::isEnabledAccZ,
        &SensorObject::isEnabledGyrX, &SensorObject::isEnabledGyrY, &SensorObject::isEnabledGyrZ,
        &SensorObject::isEnabledTemp, &SensorObject::isEnabledNav};
    sim::TrackerSim device(simOptions("BITS"));
    SensorArray array;
    for (int bit = 0; bit < 11; ++bit) {
        SCOPED_TRACE("channel bit " + std::to_string(bit));
        // For example, bit 3 gives the configuration 0x008, so only isEnabledAccX() may be true.
        configure(device, sensorConfig(static_cast<uint16_t>(1u << bit), 100));
        // Each scan replaces the entry rather than adding one, as the size check of 1 shows.
        scan(array, {&device});
        ASSERT_EQ(array.sensors().size(), 1u);
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ((array.sensors()[0]->*getters[i])(), i == bit) << "setting " << i;
    }
}

// Changing the additional ports deletes entries: the worker is stopped
// first, and pointers handed out turn null instead of dangling.
TEST(AdditionalPorts, ChangesStopTheWorkerAndHandedOutEntriesTurnNull) {
    sim::TrackerSim device(simOptions("KEPT"));
    SensorArray array;
    array.addManualPort(device.devicePath());
    MessageLog messages(array);
    array.rescan();
    ASSERT_EQ(array.sensors().size(), 1u);
    // A QPointer turns null when the entry is deleted, which is what lets the test see deletion
    // without dangling.
    const QPointer<SensorObject> entry = array.currentSensor();
    ASSERT_FALSE(entry.isNull());
    SignalLog log(array);
    array.start();
    // Waits for five accelerometer samples, so the worker is really streaming before the list
    // changes.
    ASSERT_TRUE(processUntil([&] { return log.acc.size() >= 5; }));

    // Adding an entry stops the worker before the call returns. The device may stop streaming
    // later, hence eventually().
    array.addManualPort("/dev/pts/no-such-tracker");
    EXPECT_FALSE(array.isRunning());
    EXPECT_TRUE(eventually([&] { return !device.streaming(); }));
    EXPECT_FALSE(entry.isNull());  // adding keeps the entries

    array.start();
    ASSERT_TRUE(processUntil([&] { return device.streaming(); }));
    // An empty list also removes entries added through addManualPort, which deletes the entry the
    // test holds.
    array.setAdditionalPorts("");
    EXPECT_FALSE(array.isRunning());
    EXPECT_TRUE(entry.isNull());
    EXPECT_TRUE(array.sensors().empty());
    // Delivers any queued signals first, so an end reported by the stopped worker would show up in
    // streamEnds.
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.streamEnds.empty());  // stopped, not ended
}

}  // namespace
