/*
 * Checks `TrackerConfig::angleText` on fixed cases: one decimal, no negative zero, values rounding
 * to plus or minus 360.0 shown as 0.0, plus or minus 180 kept, and NaN shown as "---".
 */
#include "angle_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(AngleText, OneDecimalWithoutNegativeZeroOrAFullTurn) {
    struct Case {
        float degrees;
        const char* text;
    };
    const Case cases[] = {
        {0.0f, "0.0"},    {-0.0f, "0.0"},     {-0.04f, "0.0"},   {0.04f, "0.0"},
        {-0.05f, "-0.1"}, {359.96f, "0.0"},   {-359.96f, "0.0"}, {359.94f, "359.9"},
        {42.04f, "42.0"}, {-93.27f, "-93.3"}, {180.0f, "180.0"}, {-180.0f, "-180.0"},
        {NAN, "---"},
    };
    for (const Case& c : cases) EXPECT_EQ(TrackerConfig::angleText(c.degrees), c.text) << c.degrees;
}

}  // namespace
