// The device tree's table of rows: every row edited once through its box
// selects that row and changes exactly its own setting, checked on the
// simulated tracker after Save Configuration.
#include "tree_rows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>

#include "window_fixture.h"

namespace {

using namespace ConfigTests;
using TrackerConfig::RowKind;
using TrackerConfig::TreeRow;

// What Save Configuration leaves on the tracker, read through the library.
struct Stored {
    // Value-initialised so that every field `readStored` does not get from the library compares as
    // zero on both sides.
    SensorConfig config{};
    int jitter = 0;
};

// Opens the tracker with a fresh handle and no configuration, unlike `configure`, which passes
// one, then reads the stored settings and the jitter flag. The handle is destroyed before
// returning, so each call reads the device anew.
Stored readStored(const sim::TrackerSim& device) {
    Stored s;
    VirtualFenlark* handle = fenlarkCreate(2);
    // `EXPECT` rather than `ASSERT`, so a failed open still reaches `fenlarkDestroy` below.
    EXPECT_EQ(fenlarkOpen(handle, nullptr, device.devicePath().c_str()), 0);
    fenlarkGetConfig(handle, &s.config);
    s.jitter = fenlarkGetJitterStatus(handle);
    fenlarkDestroy(handle);
    return s;
}

// Compares each field that the row loop can change, plus the three channel and rate fields, so one
// stray change shows which setting it hit.
void expectSame(const Stored& got, const Stored& want) {
    EXPECT_EQ(got.config.channels, want.config.channels);
    EXPECT_EQ(got.config.magDivider, want.config.magDivider);
    EXPECT_EQ(got.config.frequency, want.config.frequency);
    EXPECT_EQ(got.config.ascii, want.config.ascii);
    EXPECT_EQ(got.config.autoStart, want.config.autoStart);
    EXPECT_EQ(got.config.raw, want.config.raw);
    EXPECT_EQ(got.jitter, want.jitter);
}

TEST_F(ConfigWindow, EveryTreeRowSelectsItselfAndSendsItsOwnSetting) {
    sim::TrackerSim& device = addSim(stillTracker("QVROWS"));
    configure(device, everything());
    openWindow();
    QTreeWidgetItem* top = block(0);
    // The expectation starts from what the tracker holds after `configure`; each row's edit is
    // then applied to it, so the comparison after every save covers all edits made so far.
    Stored expected = readStored(device);

    for (const TreeRow& row : TrackerConfig::treeRows()) {
        SCOPED_TRACE(row.text);
        // Rows flagged `inSensorConfig` hang under the block's sensor-configuration child; the
        // others hang directly under the block item.
        QTreeWidgetItem* parent =
            row.inSensorConfig ? top->child(MainWindow::RowSensorConfig) : top;
        QTreeWidgetItem* item = parent->child(row.row);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->text(0), row.text);
        QWidget* widget = tree()->itemWidget(item, 1);
        ASSERT_TRUE(widget);
        // A read-only row must show a disabled widget; it is neither edited nor saved.
        if (row.readOnly) {
            EXPECT_FALSE(widget->isEnabled());
            continue;
        }
        // Without clearing, a selection left from the previous row could pass the check that the
        // edit selected its own row.
        tree()->clearSelection();
        switch (row.kind) {
            case RowKind::Check:
                qobject_cast<QCheckBox*>(widget)->click();
                break;
            case RowKind::MagDiv: {
                auto* box = qobject_cast<QComboBox*>(widget);
                // Steps to the next entry and wraps at the end: with 4 entries, index 3 becomes 0.
                // The expected divider is the index itself.
                const int next = (box->currentIndex() + 1) % box->count();
                box->setCurrentIndex(next);
                // `setCurrentIndex` does not emit `activated`, which Qt sends only for user
                // choices, so it is emitted by hand to act like one.
                emit box->activated(next);
                expected.config.magDivider = static_cast<uint8_t>(next);
                break;
            }
            case RowKind::Frequency:
                // 57 differs from the 100 or 200 that `everything` sets, so the save must carry a
                // real change.
                qobject_cast<QSpinBox*>(widget)->setValue(57);
                expected.config.frequency = 57;
                break;
            case RowKind::FilterProfile:
                // Only the signal is emitted and the index stays as it is; this row changes
                // nothing on the tracker (see the default case below).
                emit qobject_cast<QComboBox*>(widget)->activated(1);
                break;
        }
        ASSERT_EQ(tree()->selectedItems().size(), 1);
        EXPECT_EQ(tree()->selectedItems()[0], item)
            << tree()->selectedItems()[0]->text(0).toStdString();

        // A sensor-configuration row owns the channel bit at its row index: row 2 flips bit value
        // 4. XOR matches the toggle that a check-box click makes.
        if (row.inSensorConfig) expected.config.channels ^= 1 << row.row;
        switch (row.position) {
            case SensorObject::PosAscii:
                expected.config.ascii ^= 1;
                break;
            case SensorObject::PosAutostart:
                expected.config.autoStart ^= 1;
                break;
            case SensorObject::PosRaw:
                expected.config.raw ^= 1;
                break;
            case SensorObject::PosJitterReduction:
                expected.jitter ^= 1;
                break;
            default:
                break;  // boresight and the filter profile stay on the host
        }
        // Counting the boxes before the save lets the next line demand exactly one new message box
        // per row.
        const std::size_t seen = boxes.texts().size();
        button("SaveConfigurationPushButton")->pressed();
        ASSERT_EQ(boxes.texts().size(), seen + 1);
        EXPECT_EQ(boxes.texts().back(),
                  "The configuration has been successfully saved to sensor QVROWS.");
        // Reading back after every row catches a row that changed some other setting at the row
        // that did it.
        expectSame(readStored(device), expected);
    }
}

}  // namespace
