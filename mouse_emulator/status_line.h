// The mouse emulator's status: a message in at most two lines of the narrow
// window's status bar. A message too long even for two lines is cut with an
// ellipsis; the tooltip then holds all of it.
#pragma once

#include <QLabel>
#include <QString>

class QFontMetrics;
class QResizeEvent;

namespace MouseEmulator {

class StatusLine : public QLabel {
    Q_OBJECT

  public:
    static constexpr int kLines = 2;

    explicit StatusLine(QWidget* parent = nullptr);

    void setMessage(const QString& message);
    const QString& message() const { return message_; }
    // Always in the tooltip, under the message when that is cut.
    void setNote(const QString& note);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refit();

    QString message_;
    QString note_;
};

// text as it fits into lines word-wrapped lines of width pixels: whole, or
// cut after as many characters as leave room for an ellipsis.
QString fitToLines(const QString& text, const QFontMetrics& metrics, int width, int lines);

}  // namespace MouseEmulator
