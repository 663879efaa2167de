// The nine scale labels beside a chart, each at the height of the value it
// shows: the column follows the chart's height, so a label reads true at any
// window size. The labels are plain QLabels (index 0 at the top) that the
// main window fills; this widget only places them and keeps their texts
// whole (a wider text widens the column instead of losing its sign).
#pragma once

#include <QLabel>
#include <QWidget>
#include <array>

class ChartScale : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kLabels = 9;

    // The labels are named namePrefix + "Scale" + index; the middle one
    // reads "0.0".
    ChartScale(const QString& namePrefix, QWidget* parent = nullptr);

    QLabel* label(int index) const { return labels[static_cast<std::size_t>(index)]; }
    // Sets the label's text, widening the column if the text needs it.
    void setText(int index, const QString& text);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void placeLabels();

    std::array<QLabel*, kLabels> labels{};
};
