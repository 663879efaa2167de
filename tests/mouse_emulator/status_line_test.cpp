// The status line of the narrow window: a message is shown whole when two
// lines hold it, cut with an ellipsis when not, and never wider or taller
// than the room it has; the tooltip then holds the whole message.
#include "status_line.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

namespace {

using MouseEmulator::fitToLines;
using MouseEmulator::StatusLine;

// text laid out as the label does fits width x lines.
bool fitsInto(const QString& text, const QFontMetrics& fm, int width, int lines) {
    const QRect need =
        fm.boundingRect(QRect(0, 0, width, 100 * fm.lineSpacing()), Qt::TextWordWrap, text);
    return need.width() <= width && need.height() <= lines * fm.lineSpacing();
}

TEST(StatusLine, CutsOnlyWhatTwoLinesCannotHold) {
    const QFontMetrics fm(QApplication::font());
    const int width = fm.horizontalAdvance(QStringLiteral("Tracker QVMOUSE is gone:"));
    const QString ellipsis(QChar(0x2026));
    const struct {
        const char* name;
        QString text;
        bool whole;
    } cases[] = {
        {"one line", QStringLiteral("Stopped"), true},
        {"two lines", QStringLiteral("Tracker QVMOUSE is gone: plug it in"), true},
        {"many words",
         QStringLiteral("Tracker QVMOUSE stopped: the device stopped answering and was closed"),
         false},
        {"a word wider than the line", QStringLiteral("could not open ") + QString(200, 'x'),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = fitToLines(c.text, fm, width, 2);
        EXPECT_TRUE(fitsInto(shown, fm, width, 2)) << shown.toStdString();
        if (c.whole) {
            EXPECT_EQ(shown, c.text);
        } else {
            ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
            EXPECT_TRUE(c.text.startsWith(shown.chopped(1))) << shown.toStdString();
            // As much as fits: the next longer cut would not.
            qsizetype n = shown.size() - 1;
            while (n < c.text.size() && c.text.left(n).trimmed() == shown.chopped(1)) ++n;
            const QString longer = c.text.left(n).trimmed() + ellipsis;
            EXPECT_FALSE(fitsInto(longer, fm, width, 2)) << longer.toStdString();
        }
    }
}

TEST(StatusLine, TooltipHoldsTheNoteAndACutMessage) {
    StatusLine line;
    line.resize(150, line.height());
    line.show();  // a hidden widget is told of its size only when shown
    line.setNote(QStringLiteral("Pointer: xcb"));
    line.setMessage(QStringLiteral("Running: QVMOUSE"));
    EXPECT_EQ(line.text(), "Running: QVMOUSE");
    EXPECT_EQ(line.toolTip(), "Pointer: xcb");

    const QString longMessage = QStringLiteral("Tracker QVMOUSE stopped: ") + QString(20, 'w') +
                                QStringLiteral(" ") + QString(20, 'w') + QStringLiteral(" ") +
                                QString(20, 'w');
    line.setMessage(longMessage);
    EXPECT_NE(line.text(), longMessage);
    EXPECT_EQ(line.message(), longMessage);
    EXPECT_EQ(line.toolTip(), longMessage + "\nPointer: xcb");

    // Wider, and the whole message is shown again.
    line.resize(2000, line.height());
    QApplication::processEvents();
    EXPECT_EQ(line.text(), longMessage);
    EXPECT_EQ(line.toolTip(), "Pointer: xcb");
}

}  // namespace
