// The small windows: About, additional ports and the FAQ lookup, and the
// calibration dialog's form and table edits.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <string>
#include <vector>

#include "calibration_dialog.h"
#include "calibration_form.h"
#include "sensor_array.h"
#include "small_dialogs.h"
#include "views_fixture.h"

namespace {

using namespace Quorvane::testing;

// Each of the two showings first puts "stale" in the version label, so reading "2.0.2" inside the
// modal shows that showAbout sets the version on every call.
TEST(AboutDialog, ShowsTheVersionEveryTimeAndTheProjectsLinks) {
    QDialog dialog;
    Ui::AboutDialog form;
    form.setupUi(&dialog);
    EXPECT_EQ(dialog.windowTitle(), "Quorvane - Fenlark");
    EXPECT_EQ(dialog.minimumSize(), QSize(570, 370));
    EXPECT_EQ(dialog.maximumSize(), QSize(570, 370));
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_TRUE(form.label->openExternalLinks());
    EXPECT_TRUE(form.label->text().contains(QStringLiteral(QUORVANE_TEST_REPOSITORY_URL)));
    EXPECT_TRUE(form.label_2->text().contains("README.md"));
    EXPECT_FALSE(form.textEdit->toPlainText().isEmpty());

    for (int showing = 0; showing < 2; ++showing) {
        form.versionLabel->setText("stale");
        QString shown;
        // The answer runs while showAbout's modal is up. It records the label, then emits pressed
        // on the close button, which must close the dialog; the modal it sees must be the dialog
        // itself.
        ModalAnswer close([&](QWidget* modal) {
            shown = form.versionLabel->text();
            form.closeButton->pressed();
            EXPECT_EQ(modal, &dialog);
        });
        TrackerConfig::showAbout(dialog, form);
        EXPECT_EQ(shown, "2.0.2");
    }
}

TEST(AdditionalPortsDialog, CancelEmptiesTheListAndOkKeepsIt) {
    QDialog dialog;
    Ui::AdditionalComPortsToScanDialog form;
    form.setupUi(&dialog);
    EXPECT_EQ(dialog.windowTitle(), "Additional COM-ports to scan");
    EXPECT_EQ(dialog.maximumSize(), QSize(400, 150));
    EXPECT_EQ(form.label->text(),
              "Enter additional sensors by specifying the sensors separated by commas, e.g.: "
              "/dev/ttyACM1,/dev/ttyUSB0");

    struct Case {
        QDialogButtonBox::StandardButton press;
        int result;
        QString after;
    };
    // Both cases start from the same text: Ok must return Accepted and keep it, Cancel must return
    // Rejected and leave the field empty.
    for (const Case& c : {Case{QDialogButtonBox::Ok, QDialog::Accepted, "COM3,COM4"},
                          Case{QDialogButtonBox::Cancel, QDialog::Rejected, ""}}) {
        form.portList->setText("COM3,COM4");
        ModalAnswer answer([&](QWidget*) { form.buttonBox->button(c.press)->click(); });
        EXPECT_EQ(TrackerConfig::runAdditionalPorts(dialog, form), c.result);
        EXPECT_EQ(form.portList->text(), c.after);
    }
}

// Runs faqText() with the working directory `dir` and the installation's
// data folder `dataDir`.
QString faqFrom(const QString& dir, const QString& dataDir = QStringLiteral("/nonexistent")) {
    // faqText reads relative to the working directory, which is put back afterwards so later tests
    // run where they started.
    const QString previous = QDir::currentPath();
    EXPECT_TRUE(QDir::setCurrent(dir));
    const QString text = TrackerConfig::faqText(dataDir);
    QDir::setCurrent(previous);
    return text;
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    // An ASSERT in a void helper only returns from the helper; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// deep is five levels under root. The search covers the working directory and four folders above
// it, and the nearest file found wins.
TEST(Faq, FoundUpToFourDirectoriesAboveTheNearestWinning) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString deep = root.path() + "/1/2/3/4/5";
    ASSERT_TRUE(QDir().mkpath(deep));

    writeFile(root.path() + "/FAQ.txt", "too far\n");
    EXPECT_EQ(faqFrom(deep), "Missing FAQ File");  // five levels up

    writeFile(root.path() + "/1/2/3/FAQ.txt", "two up\nsecond line");
    // A last line without a newline comes back with one added.
    EXPECT_EQ(faqFrom(deep), "two up\nsecond line\n");
    writeFile(root.path() + "/1/2/3/4/FAQ.txt", "one up\n");
    EXPECT_EQ(faqFrom(deep), "one up\n");
    // An empty file in the working directory still counts as found and gives the empty text.
    writeFile(deep + "/FAQ.txt", "");
    EXPECT_EQ(faqFrom(deep), "");
    // From root/1, root's file is just one level up.
    EXPECT_EQ(faqFrom(root.path() + "/1"), "too far\n");
}

TEST(Faq, TheInstalledCopyComesAfterTheFiveFolders) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString deep = root.path() + "/1/2/3/4/5";
    const QString data = root.path() + "/share/quorvane";
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(QDir().mkpath(data));

    // data plays the installation folder, which is read only when none of the five folders has a
    // file.
    EXPECT_EQ(faqFrom(deep, data), "Missing FAQ File");
    writeFile(data + "/FAQ.txt", "installed\n");
    writeFile(root.path() + "/FAQ.txt", "too far\n");
    // The root copy is five levels above deep and out of reach, so the installed copy is shown.
    EXPECT_EQ(faqFrom(deep, data), "installed\n");
    writeFile(root.path() + "/1/FAQ.txt", "four up\n");
    EXPECT_EQ(faqFrom(deep, data), "four up\n");
    // An empty file in the five still wins: it was found.
    writeFile(deep + "/FAQ.txt", "");
    EXPECT_EQ(faqFrom(deep, data), "");
}

TEST(Faq, ShippedBesideTheProgramWithRealAnswers) {
    // The build places an FAQ beside the test binary; each listed topic must appear in it.
    QFile faq(QCoreApplication::applicationDirPath() + "/FAQ.txt");
    ASSERT_TRUE(faq.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(faq.readAll());
    for (const char* topic : {"70-quorvane-tracker.rules", "dialout", "ModemManager",
                              "Run Calibration", "robust", "RAW mode", "Rescan"})
        EXPECT_TRUE(text.contains(QLatin1String(topic))) << topic;
}

TEST(Faq, ShownInABoxWithoutTitle) {
    QString text, title;
    ModalAnswer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text();
        title = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    const QString previous = QDir::currentPath();
    // The working directory is moved beside the binary so that the shipped FAQ is the one found.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    TrackerConfig::showFaq();
    QDir::setCurrent(previous);
    EXPECT_TRUE(text.startsWith("Quorvane tracker configuration")) << text.toStdString();
    // The box is expected to have an empty window title.
    EXPECT_EQ(title, QString());
}

// The box fits the screen, OK included, and the answers scroll: shown whole
// the box was 1276 pixels high.
TEST(Faq, TheBoxFitsTheScreenAndItsAnswersScroll) {
    struct Case {
        int screenHeight;
    };
    for (const Case c : {Case{1024}, Case{1080}, Case{768}}) {
        // A 1200-pixel text is capped so that the pane plus kFaqFrameHeight fits in each screen
        // height.
        const int pane = TrackerConfig::faqTextHeight(c.screenHeight, 1200);
        EXPECT_LE(pane + TrackerConfig::kFaqFrameHeight, c.screenHeight) << c.screenHeight;
        // Text shorter than the cap keeps its own 300 pixels.
        EXPECT_EQ(TrackerConfig::faqTextHeight(c.screenHeight, 300), 300) << c.screenHeight;
    }
    QRect frame, available;
    int scrollRange = 0;
    QString answers;
    ModalAnswer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        frame = box->frameGeometry();
        available = box->screen()->availableGeometry();
        // The answers sit in a child QPlainTextEdit named faqText, not in the box's own label.
        auto* pane = box->findChild<QPlainTextEdit*>("faqText");
        ASSERT_NE(pane, nullptr);
        answers = pane->toPlainText();
        scrollRange = pane->verticalScrollBar()->maximum();
        box->button(QMessageBox::Ok)->click();
    });
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    TrackerConfig::showFaq();
    QDir::setCurrent(previous);
    EXPECT_TRUE(answers.contains("RAW mode"));
    // The whole frame, OK button included, must fit in the screen's available area.
    EXPECT_LE(frame.height(), available.height());
    EXPECT_GT(scrollRange, 0);  // the text is longer than a 1080 or 1024 screen
}

// A SensorArray with one entry whose calibration record counts 1, 2, ... 54.
struct CalibrationForm : ::testing::Test {
    // values[i] is i + 1.5, so they run from 1.5 to 54.5. The setters take consecutive slices: AR
    // at 0 (nine values), Ab at 9, Ak at 12, GR at 15, Gb at 24, Gk at 27, GK at 30, MR at 39, Mb
    // at 48, Mk at 51.
    CalibrationForm() {
        // A port that cannot exist still gives the array an entry to serve as its current sensor.
        array.addManualPort("/dev/no-such-tracker");
        sensor = array.currentSensor();
        float values[54];
        for (int i = 0; i < 54; ++i) values[i] = static_cast<float>(i + 1) + 0.5f;
        sensor->setAR(values);
        sensor->setAb(values + 9);
        sensor->setAk(values + 12);
        sensor->setGR(values + 15);
        sensor->setGb(values + 24);
        sensor->setGk(values + 27);
        sensor->setGK(values + 30);
        sensor->setMR(values + 39);
        sensor->setMb(values + 48);
        sensor->setMk(values + 51);
        sensor->setId("CAL1");
    }
    SensorArray array;
    SensorObject* sensor = nullptr;
};

TEST_F(CalibrationForm, TextsSizesAndTables) {
    CalibrationDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Calibration Parameters");
    // Its size at first and its least; it may grow.
    EXPECT_EQ(dialog.size(), QSize(1200, 300));
    EXPECT_EQ(dialog.minimumSize(), QSize(1200, 300));
    EXPECT_GT(dialog.maximumSize().width(), 1200);
    EXPECT_GT(dialog.maximumSize().height(), 300);
    // The dialog accepts a size above its minimum.
    dialog.resize(1600, 500);
    EXPECT_EQ(dialog.size(), QSize(1600, 500));
    auto* tabs = dialog.findChild<QTabWidget*>("tabWidget");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabText(0), "Magnetometer");
    EXPECT_EQ(tabs->tabText(1), "Acceleration");
    EXPECT_EQ(tabs->tabText(2), "Gyroscope");
    EXPECT_EQ(dialog.findChild<QPushButton*>("calibrateMagnetometersPushButton")->text(),
              "Run Calibration");
    EXPECT_EQ(dialog.findChild<QPushButton*>("pushButton")->text(), "Close");
    EXPECT_EQ(dialog.findChild<QTextEdit*>("textEditRunCalibration")->toPlainText(),
              "Starting to collect data for magnetometer calibration ...\n"
              "Slowly rotate the sensor in all directions to acquire data ...");
    EXPECT_FALSE(dialog.findChild<QProgressBar*>("progressBar")->isTextVisible());
    EXPECT_TRUE(dialog.findChild<QTextEdit*>("textEdit_3")->toPlainText().contains("divider"));

    // With no sensor set, fillTables returns -1 without ever opening the modal.
    EXPECT_EQ(dialog.fillTables(), -1);  // no tracker yet
    // A null array is ignored, so the title keeps no id.
    dialog.setSensor(nullptr, "CAL1");
    EXPECT_EQ(dialog.windowTitle(), "Calibration Parameters");
    // An empty id selects the array's current sensor, whose id CAL1 ends up in the title.
    dialog.setSensor(&array, "");
    EXPECT_EQ(dialog.windowTitle(), "Calibration Parameters for CAL1");
    EXPECT_TRUE(dialog.findChild<QWidget*>("widgetRunCalibration")->isHidden());

    std::map<std::string, std::vector<QString>> shown;
    // The tables are read inside the modal; closing the dialog there lets fillTables return.
    ModalAnswer look([&](QWidget*) {
        for (const char* name : {"tableWidgetMatrixA_R", "tableWidgetMatrixA_k",
                                 "tableWidgetMatrixM_b", "tableWidgetMatrixG_K"}) {
            auto* t = dialog.findChild<QTableWidget*>(name);
            for (int r = 0; r < t->rowCount(); ++r)
                for (int c = 0; c < t->columnCount(); ++c) {
                    shown[name].push_back(t->item(r, c)->text());
                    // Qt::AlignCenter is the same flag pair as AlignHCenter | AlignVCenter.
                    EXPECT_EQ(t->item(r, c)->textAlignment(), Qt::AlignCenter);
                }
            EXPECT_EQ(t->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        }
        dialog.close();
    });
    dialog.fillTables();
    // Read row by row, A_R is values 0 to 8 in order, i.e. 1.5 through 9.5.
    EXPECT_EQ(shown["tableWidgetMatrixA_R"],
              (std::vector<QString>{"1.500000", "2.500000", "3.500000", "4.500000", "5.500000",
                                    "6.500000", "7.500000", "8.500000", "9.500000"}));
    // Vectors as columns, element i in row i.
    EXPECT_EQ(shown["tableWidgetMatrixA_k"],
              (std::vector<QString>{"13.500000", "14.500000", "15.500000"}));
    EXPECT_EQ(shown["tableWidgetMatrixM_b"],
              (std::vector<QString>{"49.500000", "50.500000", "51.500000"}));
    // G_K starts at values[30], i.e. 31.5.
    EXPECT_EQ(shown["tableWidgetMatrixG_K"].front(), "31.500000");
}

TEST_F(CalibrationForm, AREditReachesTheTrackerOnlyAsANumber) {
    CalibrationDialog dialog;
    dialog.setSensor(&array, "CAL1");
    auto* ar = dialog.findChild<QTableWidget*>("tableWidgetMatrixA_R");
    auto* mr = dialog.findChild<QTableWidget*>("tableWidgetMatrixM_R");
    ModalAnswer edit([&](QWidget*) {
        // Cell (2, 0) is row-major slot 2 * 3 + 0 = 6 of A_R.
        ar->item(2, 0)->setText("1.25");
        // Text that is not a number must leave AR[1] at 2.5.
        ar->item(0, 1)->setText("abc");
        mr->item(0, 0)->setText("9.75");  // only A_R is wired to the tracker
        dialog.close();
    });
    dialog.fillTables();
    EXPECT_FLOAT_EQ(sensor->getAR()[6], 1.25f);
    EXPECT_FLOAT_EQ(sensor->getAR()[1], 2.5f);
    // MR[0] keeps values[39], i.e. 40.5, because M_R edits are not connected.
    EXPECT_FLOAT_EQ(sensor->getMR()[0], 40.5f);
    // The table keeps the rejected text; nothing refills the cell.
    EXPECT_EQ(ar->item(0, 1)->text(), "abc");
}

TEST(CalibrationDialogMeta, SlotsInTheirOrderAndNoSignals) {
    const QMetaObject& meta = CalibrationDialog::staticMetaObject;
    QStringList slotList;
    int signalCount = 0;
    // Starting at methodOffset skips QDialog's inherited methods and counts only
    // CalibrationDialog's own.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod m = meta.method(i);
        if (m.methodType() == QMetaMethod::Slot)
            slotList << QString::fromLatin1(m.methodSignature());
        if (m.methodType() == QMetaMethod::Signal) ++signalCount;
    }
    EXPECT_EQ(signalCount, 0);
    // moc lists slots in their declaration order, so this checks both the set of slots and their
    // order.
    EXPECT_EQ(slotList,
              (QStringList{
                  "matrixARChanged(QTableWidgetItem*)", "matrixAbChanged(QTableWidgetItem*)",
                  "matrixAkChanged(QTableWidgetItem*)", "matrixGRChanged(QTableWidgetItem*)",
                  "matrixGKChanged(QTableWidgetItem*)", "matrixGbChanged(QTableWidgetItem*)",
                  "matrixGkChanged(QTableWidgetItem*)", "matrixMRChanged(QTableWidgetItem*)",
                  "matrixMbChanged(QTableWidgetItem*)", "matrixMkChanged(QTableWidgetItem*)",
                  "initializeProgressBar(int)", "advanceProgressBar(int)",
                  "calibrationFinished(bool)", "calibrateMagnetometers()", "updateProgressBar()"}));
}

}  // namespace
