#include "chart_scale.h"

#include <QFontMetrics>
#include <algorithm>

#include "chart_model.h"

namespace {

constexpr int kLabelWidth = 40;
constexpr int kLabelHeight = 20;

}  // namespace

ChartScale::ChartScale(const QString& namePrefix, QWidget* parent) : QWidget(parent) {
    for (int i = 0; i < kLabels; ++i) {
        auto* l = new QLabel(i == 4 ? QStringLiteral("0.0") : QString(), this);
        l->setObjectName(namePrefix + QStringLiteral("Scale") + QString::number(i));
        l->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        labels[static_cast<std::size_t>(i)] = l;
    }
    // Room for a small value with its sign ("-0.0268") from the start, so
    // the column rarely has to widen while a stream runs.
    const int width =
        std::max(kLabelWidth, fontMetrics().horizontalAdvance(QStringLiteral("-0.0268")) + 4);
    setFixedWidth(width);
    setMinimumHeight(kLabelHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void ChartScale::setText(int index, const QString& text) {
    QLabel* l = label(index);
    if (l->text() == text) return;
    l->setText(text);
    const int needed = fontMetrics().horizontalAdvance(text) + 4;
    if (needed > width()) setFixedWidth(needed);
}

void ChartScale::resizeEvent(QResizeEvent*) {
    placeLabels();
}

// The middle of a label's first text line sits on the pixel row of its value.
void ChartScale::placeLabels() {
    const int textMiddle = fontMetrics().height() / 2;
    for (int i = 0; i < kLabels; ++i) {
        const double row = ChartModel::pixelY(ChartModel::scaleLabelY(i), height());
        labels[static_cast<std::size_t>(i)]->setGeometry(0, qRound(row) - textMiddle, width(),
                                                         kLabelHeight);
    }
}
