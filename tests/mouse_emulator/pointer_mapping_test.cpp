// Where the pointer goes for a yaw and pitch, on one screen at (0, 0) and on
// a primary screen elsewhere on the desktop.
#include "pointer_mapping.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using MouseEmulator::pointerPosition;
using MouseEmulator::ScreenArea;

constexpr float kRadiansPerDegree = 3.14159265358979f / 180;

struct MappingCase {
    float yawDegrees;
    float pitchDegrees;
    int x;
    int y;
};

class PointerMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(PointerMapping, FullHdScreenAtTheOrigin) {
    const MappingCase c = GetParam();
    const ScreenArea screen{0, 0, 1919, 1079};
    const auto p = pointerPosition(c.yawDegrees * kRadiansPerDegree,
                                   c.pitchDegrees * kRadiansPerDegree, screen);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->x, c.x);
    EXPECT_EQ(p->y, c.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PointerMapping,
    ::testing::Values(MappingCase{180, 0, 960, 540},
                      MappingCase{100, 0, 0, 540},       // left of the range: left edge
                      MappingCase{300, 0, 1920, 540},    // right of it: one past the last column
                      MappingCase{180, 60, 960, 0},      // above: top edge
                      MappingCase{180, -60, 960, 1080},  // below: one past the last row
                      MappingCase{134.9f, 0, 0, 540},
                      MappingCase{135.1f, 0, 2, 540},  // 1920 x 0.1 / 90 = 2.13, truncated
                      MappingCase{170, 17.3f, 746, 332},
                      // Half a degree inside and outside each clamp: a clamp
                      // moved by a degree either way changes one of them.
                      MappingCase{224.5f, 0, 1909, 540},  // 1920 x 89.5 / 90 = 1909.3
                      MappingCase{225.5f, 0, 1920, 540},
                      MappingCase{180, 44.5f, 960, 5},  // 1080 x 0.5 / 90 = 6.0 less rounding
                      MappingCase{180, 45.5f, 960, 0},
                      MappingCase{180, -44.5f, 960, 1074},  // 1080 - 1080 x 0.5 / 90 = 1074
                      MappingCase{180, -45.5f, 960, 1080},
                      MappingCase{135.5f, 0, 10, 540}));  // 1920 x 0.5 / 90 = 10.7

TEST(PointerMappingOnADesktop, LandsOnThePrimaryScreenWhereverItStarts) {
    // Primary screen right of a 1280-wide screen and 200 rows down.
    const ScreenArea primary{1280, 200, 1280 + 1919, 200 + 1079};
    const auto centre = pointerPosition(180 * kRadiansPerDegree, 0, primary).value();
    EXPECT_EQ(centre.x, 1280 + 960);
    EXPECT_EQ(centre.y, 200 + 540);
    const auto topLeft = pointerPosition(0, 90 * kRadiansPerDegree, primary).value();
    EXPECT_EQ(topLeft.x, 1280);
    EXPECT_EQ(topLeft.y, 200);
    // A screen left of or above the desktop's origin.
    const ScreenArea negative{-1920, -1080, -1, -1};
    const auto p = pointerPosition(180 * kRadiansPerDegree, 0, negative).value();
    EXPECT_EQ(p.x, -960);
    EXPECT_EQ(p.y, -540);
}

// An angle that is not a number gives no position (the pointer stays put);
// infinities are beyond the range and land on the edges.
TEST(PointerMappingOfOddAngles, NaNGivesNothingInfinityTheEdge) {
    const ScreenArea screen{0, 0, 1919, 1079};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(pointerPosition(nan, 0, screen).has_value());
    EXPECT_FALSE(pointerPosition(3.14f, nan, screen).has_value());
    EXPECT_FALSE(pointerPosition(nan, nan, screen).has_value());
    const auto far = pointerPosition(inf, -inf, screen).value();
    EXPECT_EQ(far.x, 1920);
    EXPECT_EQ(far.y, 1080);
    const auto near = pointerPosition(-inf, inf, screen).value();
    EXPECT_EQ(near.x, 0);
    EXPECT_EQ(near.y, 0);
}

}  // namespace
