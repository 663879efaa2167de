/*
 * Paints a calibration run's coverage as two discs, the +Z half on the left and the -Z half on the
 * right. Each ring of CoverageModel becomes an annulus through radiusOf and is split into equal
 * sectors. setCoverage stores the counts and the target region and repaints only on a change.
 * paintEvent and regionCentre both place everything from discRadius and discCentre, so a computed
 * centre lands inside its drawn region.
 */
#include "coverage_view.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

using GuiCommon::CoverageModel;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kLabelHeight = 16;
// A region this full counts as well covered (darkest green).
constexpr int kFullCount = 40;

// Radius of z on a disc of radius 1: Lambert's equal-area projection of a
// hemisphere, |z| = 1 at the middle, z = 0 at the rim.
double radiusOf(double z) {
    // Example: z = 0.5 or -0.5 gives sqrt(0.5) ≈ 0.707 of the disc radius. The absolute value lets
    // the -Z disc use the same mapping, with z = -1 at its middle.
    return std::sqrt(std::max(0.0, 1.0 - std::fabs(z)));
}

}  // namespace

CoverageView::CoverageView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(sizeHint());
}

void CoverageView::setCoverage(const std::array<int, CoverageModel::kRegions>& counts, int target) {
    if (counts == counts_ && target == target_) return;
    counts_ = counts;
    target_ = target;
    update();
}

void CoverageView::clear() {
    setCoverage({}, -1);
}

QColor CoverageView::emptyColour() {
    return {220, 220, 220};
}

QColor CoverageView::coveredColour(int count) {
    // From light to dark green as the region fills.
    const double f = std::min(1.0, static_cast<double>(count) / kFullCount);
    // Example: 20 samples give f = 0.5 and the colour (0.425, 0.725, 0.40); 40 or more stay at
    // (0.15, 0.55, 0.15).
    return QColor::fromRgbF(static_cast<float>(0.70 - 0.55 * f),
                            static_cast<float>(0.90 - 0.35 * f),
                            static_cast<float>(0.65 - 0.50 * f));
}

double CoverageView::discRadius() const {
    // Two discs with an 8 px gap and 2 px at each side, under the label row. At 210 x 104 this is
    // min(49.5, 42) = 42; the radius never drops below 10.
    return std::max(10.0, std::min((width() - 12) / 4.0, (height() - kLabelHeight - 4) / 2.0));
}

QPointF CoverageView::discCentre(bool upper) const {
    const double r = discRadius();
    const double x = upper ? width() / 2.0 - 4 - r : width() / 2.0 + 4 + r;
    return {x, kLabelHeight + 2 + r};
}

QPointF CoverageView::regionCentre(int region) const {
    const GuiCommon::Direction c = CoverageModel::centreOf(region);
    const bool upper = c[2] >= 0;
    const double rho = radiusOf(c[2]) * discRadius();
    const double azimuth = std::atan2(c[1], c[0]);
    const QPointF o = discCentre(upper);
    // The y term is subtracted because widget rows grow downward, which keeps +Y up on both discs.
    return {o.x() + rho * std::cos(azimuth), o.y() - rho * std::sin(azimuth)};
}

void CoverageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = discRadius();
    QPainterPath targetPath;
    for (int ring = 0; ring < CoverageModel::kRings; ++ring) {
        const double top = CoverageModel::upperZ(ring);
        const double bottom =
            ring + 1 < CoverageModel::kRings ? CoverageModel::upperZ(ring + 1) : -1;
        const bool upper = top + bottom >= 0;  // the rings split at z = 0
        // On the -Z disc the boundary nearer the pole has the smaller radius, so min and max find
        // inner and outer on either half.
        const double inner = r * std::min(radiusOf(top), radiusOf(bottom));
        const double outer = r * std::max(radiusOf(top), radiusOf(bottom));
        const QPointF o = discCentre(upper);
        const QRectF outerRect(o.x() - outer, o.y() - outer, 2 * outer, 2 * outer);
        const QRectF innerRect(o.x() - inner, o.y() - inner, 2 * inner, 2 * inner);
        const int size = CoverageModel::kRingSizes[ring];
        for (int s = 0; s < size; ++s) {
            const int region = CoverageModel::firstOf(ring) + s;
            QPainterPath path;
            // A one-region ring is a polar cap with inner radius 0, so a full disc covers it.
            if (size == 1) {
                path.addEllipse(outerRect);
            } else {
                // Degrees counterclockwise from +X, as arcTo takes them; with 8 regions, s = 2
                // spans 90 to 135. The path runs out along the outer arc and back along the inner
                // one.
                const double start = 360.0 * s / size, sweep = 360.0 / size;
                const double a = start * kPi / 180;
                path.moveTo(o.x() + inner * std::cos(a), o.y() - inner * std::sin(a));
                path.arcTo(outerRect, start, sweep);
                path.arcTo(innerRect, start + sweep, -sweep);
                path.closeSubpath();
            }
            const int n = counts_[region];
            p.setPen(QPen(Qt::white, 1));
            p.setBrush(n > 0 ? coveredColour(n) : emptyColour());
            p.drawPath(path);
            if (region == target_) targetPath = path;
        }
    }
    // Drawn after every fill, so no neighbour's fill or white seam covers the outline.
    if (!targetPath.isEmpty()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(230, 120, 0), 2.5));
        p.drawPath(targetPath);
    }
    p.setPen(palette().color(QPalette::WindowText));
    for (bool upper : {true, false}) {
        const QPointF o = discCentre(upper);
        p.drawText(QRectF(o.x() - r, 0, 2 * r, kLabelHeight), Qt::AlignCenter,
                   upper ? tr("+Z side up") : tr("-Z side up"));
        p.drawText(QPointF(o.x() + r - 14, o.y() - 2), QStringLiteral("+X"));
        p.drawText(QPointF(o.x() + 2, o.y() - r + 12), QStringLiteral("+Y"));
    }
}
