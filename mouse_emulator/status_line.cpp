#include "status_line.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QSizePolicy>

namespace MouseEmulator {

namespace {

bool fits(const QString& text, const QFontMetrics& metrics, int width, int lines) {
    // The layout QLabel paints a word-wrapped plain text with.
    const QRect need = metrics.boundingRect(QRect(0, 0, width, lines * 4 * metrics.lineSpacing()),
                                            Qt::TextWordWrap, text);
    return need.width() <= width && need.height() <= lines * metrics.lineSpacing();
}

}  // namespace

QString fitToLines(const QString& text, const QFontMetrics& metrics, int width, int lines) {
    if (fits(text, metrics, width, lines)) return text;
    const QChar ellipsis(0x2026);
    for (qsizetype keep = text.size() - 1; keep > 0; --keep) {
        const QString cut = text.left(keep).trimmed() + ellipsis;
        if (fits(cut, metrics, width, lines)) return cut;
    }
    return ellipsis;
}

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Two lines always, so the window does not jump between messages; the
    // width is what the status bar gives, never what a long message asks.
    setFixedHeight(kLines * fontMetrics().lineSpacing() + contentsMargins().top() +
                   contentsMargins().bottom());
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void StatusLine::setMessage(const QString& message) {
    message_ = message;
    refit();
}

void StatusLine::setNote(const QString& note) {
    note_ = note;
    refit();
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void StatusLine::refit() {
    const QString shown = fitToLines(message_, fontMetrics(), contentsRect().width(), kLines);
    if (shown != text()) setText(shown);
    setToolTip(shown == message_ || message_.isEmpty() ? note_ : message_ + '\n' + note_);
}

}  // namespace MouseEmulator
