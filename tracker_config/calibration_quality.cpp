/*
 * Turns coverage and calibration results into English text for the dialog. turnAdvice names the
 * side, edge or corner to bring face up. progressHint builds the running line shown while the
 * tracker is turned. reportLines builds the post-run report: result, sample and coverage counts,
 * field and residual figures, and a verdict with advice. The target coverage is derived from
 * CoverageModel::kRegions minus GuiCommon::kMaxEmptyRegions. None of these strings are translated.
 */
#include "calibration_quality.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace CalibrationQuality {

namespace {

using GuiCommon::CoverageModel;

// printf-style formatting into a 320-byte buffer; vsnprintf cuts off longer output and always
// terminates it.
std::string format(const char* pattern, ...) {
    char text[320];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// Regions reached, out of CoverageModel::kRegions.
int covered(int emptyRegions) {
    return CoverageModel::kRegions - emptyRegions;
}

// The fewest covered regions that still count as enough coverage.
constexpr int kWantedRegions = CoverageModel::kRegions - GuiCommon::kMaxEmptyRegions;

}  // namespace

// Wording depends on how many sides sidesOf reports: none gives an empty string, one a side, two
// an edge, and three or more a corner built from the first three.
std::string turnAdvice(const GuiCommon::Direction& up) {
    const std::vector<std::string> sides = GuiCommon::sidesOf(up);
    switch (sides.size()) {
        case 0:
            return {};
        case 1:
            return "turn the tracker until its " + sides[0] + " side faces up";
        case 2:
            return "turn the tracker until the edge between its " + sides[0] + " and " + sides[1] +
                   " sides faces up";
        default:
            return "turn the tracker until the corner between its " + sides[0] + ", " + sides[1] +
                   " and " + sides[2] + " sides faces up";
    }
}

std::string progressHint(const CoverageModel& coverage) {
    // No samples yet, so there is nothing to count; the hint gives a general instruction instead.
    if (coverage.total() == 0)
        return "Turn the tracker slowly so that each of its sides faces up in turn.";
    const int empty = coverage.emptyRegions();
    std::string hint =
        format("Attitudes covered: %d of %d", covered(empty), CoverageModel::kRegions);
    // Full coverage ends the hint without a "Still missing" part.
    if (empty == 0) return hint + ".";
    // Above the allowed number of empty regions, the hint shows the wanted count; at or below it,
    // coverage is already good enough but the user is still sent to the missing attitude.
    hint += empty > GuiCommon::kMaxEmptyRegions ? format(" (%d wanted)", kWantedRegions)
                                                : std::string(", enough for a good fit");
    // Only reached when at least one region is empty.
    const auto up = coverage.missingDirection();
    return hint + ". Still missing: " + turnAdvice(*up) + ".";
}

std::vector<std::string> reportLines(const GuiCommon::CalibrationReport& r) {
    std::vector<std::string> lines;
    // There are three results: written; not written with a finite alignment deviation, checked
    // against the 0.1 limit printed here; and a non-finite deviation, which is reported as a fit
    // with no solution.
    if (r.written)
        lines.push_back("Result: written to the tracker.");
    else if (std::isfinite(r.alignmentDeviation))
        lines.push_back(
            format("Result: not written: the fitted alignment deviates %.3f from the identity "
                   "(at most %.2f allowed).",
                   r.alignmentDeviation, 0.1));
    else
        lines.push_back("Result: not written: the fit has no solution.");

    lines.push_back(format("Samples: %d. Attitudes covered: %d of %d (%d wanted).", r.samples,
                           covered(r.emptyRegions), CoverageModel::kRegions, kWantedRegions));
    std::string field;
    if (r.after.valid)
        field = format(
            "Field %.1f uT, fit residual %.2f uT (%.1f %% of the field, %.0f %% allowed)",
            r.after.mean, r.after.rms, 100 * r.after.share(), 100 * GuiCommon::kMaxResidualShare);
    else
        field = "Fit residual: none, the fit has no solution";
    // The spread under the previous parameters is appended only when that measurement is valid;
    // otherwise the line just ends.
    field += r.before.valid
                 ? format("; spread with the previous parameters %.1f %%.", 100 * r.before.share())
                 : std::string(".");
    lines.push_back(field);

    // Not poor: if written, the verdict is good; if not, the turning was fine and the fit was
    // rejected, so the advice is about the surroundings.
    if (!r.poor()) {
        lines.push_back(r.written ? "Verdict: good."
                                  : "Verdict: the turning was good, but the fit is not plausible: "
                                    "move the tracker away from magnets and metal and run the "
                                    "calibration again.");
        return lines;
    }
    std::string verdict = "Verdict: poor: ";
    // The coverage and residual reasons can both apply and are joined with "; ".
    if (r.poorCoverage)
        verdict += format("%d of %d attitudes were never reached", r.emptyRegions,
                          CoverageModel::kRegions);
    if (r.poorResidual) {
        if (r.poorCoverage) verdict += "; ";
        verdict += r.after.valid
                       ? format("the residual is %.1f %% of the field", 100 * r.after.share())
                       : std::string("the fit has no solution");
    }
    verdict += ". Run the calibration again";
    // Turning advice needs both poor coverage and a known attitude to turn up; otherwise general
    // advice is given.
    if (r.poorCoverage && r.turnUp)
        verdict += " and " + turnAdvice(*r.turnUp) + ", then through the other grey regions";
    else
        verdict += ", turning slowly and away from metal";
    lines.push_back(verdict + ".");
    return lines;
}

}  // namespace CalibrationQuality
