// What a user trips over in the window: scale labels at the height of their
// values at any window size, the tree's boxes and the mouse wheel, the
// keyboard, edits that a rescan would throw away, the jitter flag that Save
// Configuration stores, and a stream the displays can't show.
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QSpinBox>
#include <QWheelEvent>
#include <set>

#include "chart_model.h"
#include "chart_view.h"
#include "window_fixture.h"

namespace {

using namespace ConfigTests;

// The middle row of the dark (text) pixels of a label, in window coordinates.
int textMiddle(QWidget* window, QLabel* label) {
    // `grab` renders the label as it is drawn. Its first and last rows holding a pixel darker than
    // gray 110 bound the text.
    const QImage image = label->grab().toImage();
    int first = -1, last = -1;
    // The inner loop breaks at the first dark pixel, because one is enough to mark the row.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 110) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    // With no dark pixel, -1000 lies far from any chart row, so the caller's `EXPECT_NEAR` fails
    // instead of matching row 0.
    if (first < 0) return -1000;
    // This is the middle of the dark rows in label coordinates: first 6 and last 15 give 10. It is
    // then mapped into the window so it compares with chart rows.
    return label->mapTo(window, QPoint(0, (first + last) / 2)).y();
}

// The row of the chart's zero line: the one with the most black pixels.
int zeroLineRow(ChartViewOpenGL* chart) {
    // `grabFramebuffer` reads back what OpenGL drew. A row's score is its count of near-black
    // pixels (gray below 40).
    const QImage image = chart->grabFramebuffer();
    int best = -1, bestCount = 0;
    for (int y = 0; y < image.height(); ++y) {
        int count = 0;
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 40) ++count;
        // The strict comparison keeps the first of equally dark rows; with no dark pixel at all
        // the result stays -1.
        if (count > bestCount) best = y, bestCount = count;
    }
    return best;
}

TEST_F(ConfigWindow, ScaleLabelsSitAtTheirValuesAtTwoWindowHeights) {
    configure(addSim(stillTracker("QVSCALE")), everything());
    openWindow();
    start();
    QWidget* w = window.get();
    for (const char* name : {"magChart", "accChart", "gyrChart"}) {
        const QString chartName = QString::fromLatin1(name);
        auto* chart = window->findChild<ChartViewOpenGL*>(chartName);
        // The scale labels are filled only once samples have reached the chart, so positions are
        // measured after that.
        ASSERT_TRUE(processUntil([&] { return !label(chartName + "Scale0")->text().isEmpty(); }));
        for (const QSize size : {QSize(900, 603), QSize(1200, 1000)}) {
            window->resize(size);
            // A resize can be applied later by the window system, so this waits for the size. The
            // next line then spends 100 ms on events with a predicate that is never true, letting
            // layout and repaint finish.
            ASSERT_TRUE(processUntil([&] { return window->size() == size; }));
            processUntil([] { return false; }, std::chrono::milliseconds(100));
            const int h = chart->height();
            const int zero = chart->mapTo(w, QPoint(0, zeroLineRow(chart))).y();
            // `ChartModel::pixelY(0, h)` is the model's row for the value zero; the darkest drawn
            // row must be within one pixel of it.
            EXPECT_NEAR(zero, chart->mapTo(w, QPoint(0, int(ChartModel::pixelY(0, h)))).y(), 1);
            // Labels 0, 4 and 8 are checked against the rows the model gives their values at this
            // chart height, within 2 pixels.
            for (int i : {0, 4, 8}) {
                const int value =
                    chart
                        ->mapTo(w,
                                QPoint(0, int(ChartModel::pixelY(ChartModel::scaleLabelY(i), h))))
                        .y();
                EXPECT_NEAR(textMiddle(w, label(chartName + "Scale" + QString::number(i))), value,
                            2)
                    << name << " label " << i << " at " << size.width() << "x" << size.height();
            }
            // The sign of the lowest label is whole, and the legend row lies
            // below the plot, not over its traces.
            const QString lowest = label(chartName + "Scale8")->text();
            EXPECT_TRUE(lowest.startsWith('-')) << lowest.toStdString();
            QLabel* axis = label(chartName + "Axis");
            // The top of the axis label must be at or below the chart's bottom edge, so the legend
            // cannot cover the traces.
            EXPECT_GE(axis->mapTo(w, QPoint(0, 0)).y(), chart->mapTo(w, QPoint(0, h)).y());
            EXPECT_TRUE(axis->text().contains("time")) << axis->text().toStdString();
        }
    }
    EXPECT_TRUE(label("accChartAxis")->text().startsWith(QString::fromUtf8("m/s\u00b2")));
    EXPECT_TRUE(label("gyrChartAxis")->text().startsWith("rad/s"));
    // The window opens at its smallest size.
    window->resize(400, 300);
    // The 400 by 300 request is smaller than the window allows; the minimum stays the first size
    // checked above.
    EXPECT_EQ(window->minimumSize(), QSize(900, 603));
}

TEST_F(ConfigWindow, TreeBoxesTakeTheWheelOnlyWhenFocusedAndSpaceTicksACheckBox) {
    configure(addSim(stillTracker("QVKEYS")), everything());
    openWindow();
    window->activateWindow();
    // Focus changes below only take effect in the active window.
    ASSERT_TRUE(processUntil([&] { return window->isActiveWindow(); }));
    QTreeWidgetItem* top = block(0);
    tree()->expandAll();
    auto* freq = rowWidget<QSpinBox>(top->child(MainWindow::RowFrequency));
    auto* magDiv = rowWidget<QComboBox>(top->child(MainWindow::RowMagDiv));
    ASSERT_TRUE(freq && magDiv);
    // Sends a wheel event to the widget's centre with an angle delta of 120, one standard notch
    // upward.
    auto wheel = [](QWidget* target) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    const int frequency = freq->value();
    const int divider = magDiv->currentIndex();
    // With focus on the tree, a wheel over the spin box or combo box must leave both values alone.
    tree()->setFocus();
    wheel(freq);
    wheel(magDiv);
    EXPECT_EQ(freq->value(), frequency);
    EXPECT_EQ(magDiv->currentIndex(), divider);
    freq->setFocus();
    ASSERT_TRUE(processUntil([&] { return freq->hasFocus(); }));
    wheel(freq);
    // Once the spin box holds focus, the same notch raises it by exactly one.
    EXPECT_EQ(freq->value(), frequency + 1);

    // Space on a check-box row of the tree ticks its box.
    QTreeWidgetItem* ascii = top->child(MainWindow::RowAscii);
    auto* box = rowWidget<QCheckBox>(ascii);
    // Space is sent to the tree, not to the box, with the check-box row current. Two presses must
    // tick and untick, ending where the box started.
    const bool before = box->isChecked();
    tree()->setFocus();
    tree()->setCurrentItem(ascii);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(tree(), &space);
    EXPECT_NE(box->isChecked(), before);
    QApplication::sendEvent(tree(), &space);
    EXPECT_EQ(box->isChecked(), before);

    // Tab reaches the buttons and the tree's boxes.
    std::set<QWidget*> reached;
    tree()->setFocus();
    // Tab cycles through the window, so the walk is bounded at 80 presses. It stops early if
    // nothing holds focus.
    for (int i = 0; i < 80 && QApplication::focusWidget(); ++i) {
        reached.insert(QApplication::focusWidget());
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
    }
    // Each listed control must have held focus at some point during the walk.
    for (QWidget* control :
         std::initializer_list<QWidget*>{button("StartPushButton"), button("RescanPushButton"),
                                         button("SaveConfigurationPushButton"), freq, magDiv, box})
        EXPECT_TRUE(reached.count(control))
            << control->objectName().toStdString() << control->metaObject()->className();
    // Menu mnemonics and shortcuts.
    EXPECT_EQ(window->findChild<QMenu*>("menuDevice")->title(), "&Device");
    EXPECT_EQ(window->findChild<QMenu*>("menuConfiguration")->title(), "&Configuration");
    // Each of these actions must have some shortcut; which key it is does not matter here.
    for (const char* name : {"actionStart", "actionRescan", "actionQuit"})
        EXPECT_FALSE(action(name)->shortcut().isEmpty()) << name;
}

// The frequency starts at the 100 that `everything` set, and jitter reduction starts off.
TEST_F(ConfigWindow, RescanAsksBeforeDroppingUnsentEditsAndSaveStoresJitterReduction) {
    configure(addSim(stillTracker("QVEDIT")), everything());
    openWindow();
    auto freq = [&] { return rowWidget<QSpinBox>(block(0)->child(MainWindow::RowFrequency)); };
    auto jitter = [&] {
        return rowWidget<QCheckBox>(block(0)->child(MainWindow::RowJitterReduction));
    };
    ASSERT_EQ(freq()->value(), 100);
    ASSERT_FALSE(jitter()->isChecked());

    // Nothing edited: no question.
    button("RescanPushButton")->pressed();
    // With no edits, a rescan asks nothing.
    EXPECT_TRUE(boxes.seen.empty());

    freq()->setValue(50);
    // Answering No must leave both the edit and the tree as they are, and the question must name
    // the tracker.
    boxes.questionAnswer = QMessageBox::No;
    button("RescanPushButton")->pressed();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.contains("QVEDIT")) << boxes.seen[0].text.toStdString();
    EXPECT_EQ(freq()->value(), 50);  // kept

    // Answering Yes rescans, so the unsaved 50 is replaced by the tracker's 100.
    boxes.questionAnswer = QMessageBox::Yes;
    button("RescanPushButton")->pressed();
    ASSERT_EQ(boxes.seen.size(), 2u);
    ASSERT_EQ(tree()->topLevelItemCount(), 1);
    EXPECT_EQ(freq()->value(), 100);  // read from the tracker again

    // Jitter reduction ticked and saved reads back after a rescan.
    jitter()->setChecked(true);
    button("SaveConfigurationPushButton")->pressed();
    ASSERT_EQ(boxes.seen.size(), 3u);
    EXPECT_TRUE(boxes.seen[2].text.startsWith("The configuration has been successfully saved"));
    button("RescanPushButton")->pressed();
    // After a save there are no unsent edits, so no question appears and no box is added.
    EXPECT_EQ(boxes.seen.size(), 3u);  // saved: nothing to ask
    ASSERT_EQ(tree()->topLevelItemCount(), 1);
    EXPECT_TRUE(jitter()->isChecked());
}

TEST_F(ConfigWindow, AnAsciiStreamSaysWhyTheDisplaysStayEmpty) {
    SensorConfig ascii = everything();
    // Same as `everything`, but with ASCII output on, which the status line must explain.
    ascii.ascii = 1;
    configure(addSim(stillTracker("QVASCII")), ascii);
    openWindow();
    start();
    EXPECT_TRUE(status().startsWith("Sensor QVASCII started."));
    EXPECT_TRUE(status().contains("ASCII output can't be shown")) << status().toStdString();
    // Stops the stream before `TearDown` removes the window and the simulator.
    button("StartPushButton")->pressed();
}

}  // namespace
