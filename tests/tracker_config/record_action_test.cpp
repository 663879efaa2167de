// The Record action of the Device menu: enabled while a tracker streams, a
// file chosen in its dialog (answered by a timer), the status bar counting
// what was written, and the file closed by Stop or by the action again;
// the recording reads back with the samples the window counted.
#include <QFileDialog>
#include <QRegularExpression>

#include "window_fixture.h"

namespace {

using namespace ConfigTests;

// Answers the next file dialog that opens with path, or cancels it for an
// empty path. Keeps whether one opened.
class FileDialogAnswerer {
  public:
    explicit FileDialogAnswerer(const QString& path) : path_(path) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            timer_.stop();
            opened = true;
            if (path_.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(path_);
                // accept() is protected: the dialog's own OK path, through its slot.
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
        timer_.start();
    }
    bool opened = false;

  private:
    QString path_;
    QTimer timer_;
};

class RecordAction : public ConfigWindow {
  protected:
    // Triggers Record... and answers its dialog with path (cancels it when
    // empty).
    void record(const QString& path) {
        FileDialogAnswerer answer(path);
        action("actionRecord")->trigger();
        ASSERT_TRUE(answer.opened) << "no file dialog";
    }
    QString recordText() const { return label("recordLabel")->text(); }
    // The samples the status bar says were written; -1 before it says.
    long shownSamples() const {
        const auto match = QRegularExpression(QStringLiteral(": (\\d+) samples?, (\\d+) gaps?$"))
                               .match(recordText());
        return match.hasMatch() ? match.captured(1).toLong() : -1;
    }
    // Every sample of the file, in order; the first tracker's description.
    static std::vector<FenlarkSampleEx> readBack(const fs::path& path, formats::TrackerMeta* meta) {
        const auto reader = formats::openRecording(path.string());
        std::vector<FenlarkSampleEx> samples;
        std::size_t tracker;
        FenlarkSampleEx s;
        while (reader->next(tracker, s)) samples.push_back(s);
        *meta = reader->trackers().at(0);
        return samples;
    }
    // No sample lost or repeated: the device clock steps by one period.
    static void expectEvenSteps(const std::vector<FenlarkSampleEx>& samples, uint64_t period) {
        for (std::size_t i = 1; i < samples.size(); ++i)
            ASSERT_EQ(samples[i].ticks - samples[i - 1].ticks, period) << "at sample " << i;
    }
};

TEST_F(RecordAction, RecordsWhileStreamingAndStopClosesTheFile) {
    sim::TrackerSim& device = addSim(stillTracker("QVREC01"));
    configure(device, everything());
    openWindow();
    EXPECT_FALSE(action("actionRecord")->isEnabled()) << "nothing streams yet";
    EXPECT_FALSE(label("recordLabel")->isVisible());
    start();
    ASSERT_TRUE(action("actionRecord")->isEnabled());

    const fs::path path = scratch / "session.mcap";
    record(QString::fromStdString(path.string()));
    EXPECT_EQ(action("actionRecord")->text(), "Stop Recording");
    EXPECT_TRUE(label("recordLabel")->isVisible());
    ASSERT_TRUE(processUntil([&] { return shownSamples() >= 100; })) << recordText().toStdString();
    EXPECT_TRUE(recordText().startsWith("Recording session.mcap: ")) << recordText().toStdString();

    button("StartPushButton")->pressed();
    EXPECT_FALSE(action("actionRecord")->isEnabled());
    EXPECT_EQ(action("actionRecord")->text(), "Record...");
    EXPECT_TRUE(recordText().startsWith("Recorded session.mcap: ")) << recordText().toStdString();
    EXPECT_TRUE(recordText().endsWith(", 0 gaps")) << recordText().toStdString();

    formats::TrackerMeta meta;
    const std::vector<FenlarkSampleEx> samples = readBack(path, &meta);
    EXPECT_EQ(long(samples.size()), shownSamples());
    expectEvenSteps(samples, 100);
    EXPECT_EQ(meta.id, "QVREC01");
    EXPECT_EQ(meta.port, device.devicePath());
    EXPECT_EQ(meta.config.frequency, 100);
    EXPECT_EQ(meta.config.channels, 0x3FF);
    EXPECT_TRUE(meta.hasCalibration);
    EXPECT_TRUE(meta.hostOrientation);
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(RecordAction, TheActionAgainStopsTheRecordingAndTheStreamGoesOn) {
    sim::TrackerSim& device = addSim(stillTracker("QVREC02"));
    configure(device, everything(200));
    openWindow();
    start();

    // Cancelled: nothing records.
    record(QString());
    EXPECT_EQ(action("actionRecord")->text(), "Record...");
    EXPECT_FALSE(label("recordLabel")->isVisible());

    // A folder that is not there: the user is told, naming the file, and
    // the stream goes on.
    const fs::path nowhere = scratch / "no-such-folder" / "x.csv";
    record(QString::fromStdString(nowhere.string()));
    ASSERT_TRUE(processUntil([&] { return !boxes.texts().empty(); }));
    EXPECT_TRUE(boxes.texts().back().contains(QString::fromStdString(nowhere.string())))
        << boxes.texts().back().toStdString();
    EXPECT_EQ(action("actionRecord")->text(), "Record...");

    const fs::path path = scratch / "part.csv";
    record(QString::fromStdString(path.string()));
    ASSERT_TRUE(processUntil([&] { return shownSamples() >= 100; })) << recordText().toStdString();
    action("actionRecord")->trigger();
    EXPECT_TRUE(recordText().startsWith("Recorded part.csv: ")) << recordText().toStdString();
    EXPECT_EQ(button("StartPushButton")->text(), "Stop");
    EXPECT_TRUE(action("actionRecord")->isEnabled());
    EXPECT_EQ(action("actionRecord")->text(), "Record...");

    formats::TrackerMeta meta;
    const std::vector<FenlarkSampleEx> samples = readBack(path, &meta);
    EXPECT_EQ(long(samples.size()), shownSamples());
    expectEvenSteps(samples, 50);
    EXPECT_EQ(meta.config.frequency, 200);
    EXPECT_EQ(boxes.texts().size(), 1u);
}

}  // namespace
