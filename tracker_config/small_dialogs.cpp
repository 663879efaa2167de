#include "small_dialogs.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QTextStream>
#include <algorithm>

namespace TrackerConfig {

void showAbout(QDialog& dialog, Ui::AboutDialog& form) {
    form.versionLabel->setText(QString::fromLatin1(kVersion));
    dialog.exec();
}

int runAdditionalPorts(QDialog& dialog, Ui::AdditionalComPortsToScanDialog& form) {
    const int result = dialog.exec();
    if (result == QDialog::Rejected) form.portList->setText(QString());
    return result;
}

QString installedDataDir() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QStringLiteral(QUORVANE_INSTALLED_DATA_DIR));
}

namespace {

// Reads the file's lines into text; false when it can't be opened.
bool readLines(const QString& path, QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    text.clear();
    QTextStream stream(&file);
    while (!stream.atEnd()) text += stream.readLine() + QLatin1Char('\n');
    return true;
}

}  // namespace

QString faqText(const QString& dataDir) {
    QString text = QStringLiteral("Missing FAQ File");
    QString path = QStringLiteral("FAQ.txt");
    bool found = false;
    // Five tries; once a file is found the path stays, and reading it again
    // gives the same text.
    for (int i = 0; i < 5; ++i) {
        if (!QFile::exists(path)) {
            path.prepend(QStringLiteral("../"));
            continue;
        }
        found = readLines(path, text) || found;
    }
    // An installed program runs from anywhere: its own copy comes last.
    if (!found) readLines(dataDir + QStringLiteral("/FAQ.txt"), text);
    return text;
}

int faqTextHeight(int availableHeight, int textHeight) {
    return std::max(kFaqMinimumTextHeight, std::min(textHeight, availableHeight - kFaqFrameHeight));
}

void showFaq() {
    QMessageBox box;
    const QString text = faqText();
    // The heading stays the box's text; the answers scroll below it, in a
    // pane no taller than the screen leaves room for: shown whole, the box
    // was 1276 pixels high and its OK button off a 1080-pixel screen.
    const int lineEnd = text.indexOf(QLatin1Char('\n'));
    box.setText(lineEnd < 0 ? text : text.left(lineEnd));
    const QString answers = lineEnd < 0 ? QString() : text.mid(lineEnd + 1).trimmed();
    if (!answers.isEmpty()) {
        auto* pane = new QPlainTextEdit(&box);
        pane->setObjectName(QStringLiteral("faqText"));
        pane->setReadOnly(true);
        pane->setPlainText(answers);
        pane->setLineWrapMode(QPlainTextEdit::NoWrap);
        const QFontMetrics metrics(pane->font());
        int widest = 0;
        for (const QString& line : answers.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        const int frame = 2 * pane->frameWidth() + 8;
        const int textHeight =
            (answers.count(QLatin1Char('\n')) + 1) * metrics.lineSpacing() + frame;
        const int scrollBar = pane->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        pane->setFixedSize(std::min(widest + frame + scrollBar, available.width() - 80),
                           faqTextHeight(available.height(), textHeight));
        auto* grid = qobject_cast<QGridLayout*>(box.layout());
        auto* buttons = box.findChild<QDialogButtonBox*>();
        if (grid && buttons) {
            // Below the heading, above OK.
            grid->removeWidget(buttons);
            const int row = grid->rowCount();
            grid->addWidget(pane, row, 0, 1, grid->columnCount());
            grid->addWidget(buttons, row + 1, 0, 1, grid->columnCount());
        } else {
            box.layout()->addWidget(pane);
        }
    }
    box.exec();
}

}  // namespace TrackerConfig
