// Draws a CoverageModel as two discs, the +Z half of the sphere and the -Z
// half, each in a projection that keeps areas equal, so every one of the 100
// regions has the same size on screen: grey while empty, green once covered
// (darker with more samples). The region to turn toward is outlined. +X
// points right and +Y up in both discs.
#pragma once

#include <QWidget>
#include <array>

#include "coverage_model.h"

class CoverageView : public QWidget {
    Q_OBJECT

  public:
    explicit CoverageView(QWidget* parent = nullptr);

    // Shows these counts and outlines `target` (none for -1). Repaints only
    // when something changed.
    void setCoverage(const std::array<int, GuiCommon::CoverageModel::kRegions>& counts, int target);
    void clear();

    const std::array<int, GuiCommon::CoverageModel::kRegions>& counts() const { return counts_; }
    int target() const { return target_; }
    // Colours of an empty and of a well covered region, for tests.
    static QColor emptyColour();
    static QColor coveredColour(int count);
    // Where a region's middle is drawn, in widget coordinates.
    QPointF regionCentre(int region) const;

    QSize sizeHint() const override { return {210, 104}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Disc of each half: centre and radius in widget coordinates.
    QPointF discCentre(bool upper) const;
    double discRadius() const;

    std::array<int, GuiCommon::CoverageModel::kRegions> counts_{};
    int target_ = -1;
};
