/*
 * Maps yaw and pitch in radians to a pixel in one screen area. Each angle is interpolated linearly
 * over 90 degrees and clamped at both ends, then offset by the area's top-left corner.
 */
#include "pointer_mapping.h"

#include <cmath>

namespace MouseEmulator {

namespace {

// Degrees per radian, as the float the conversion has always used.
constexpr double kDegreesPerRadian = 57.295780181884766;

}  // namespace

std::optional<PointerPosition> pointerPosition(float yaw, float pitch, const ScreenArea& screen) {
    if (std::isnan(yaw) || std::isnan(pitch)) return std::nullopt;
    const int width = screen.right - screen.left + 1;
    const int height = screen.bottom - screen.top + 1;

    PointerPosition p;
    // Example on a 1920x1080 area at (0,0): a yaw of 180 degrees gives x 960, a pitch of 0 gives y
    // 540, and a pitch of 45 or more gives y 0.
    const double d = yaw * kDegreesPerRadian;
    if (d <= 135)
        p.x = 0;
    else if (d >= 225)
        p.x = width;
    else
        p.x = static_cast<int>(width * (d - 135) / 90);

    const double e = pitch * kDegreesPerRadian;
    if (e <= -45)
        p.y = height;
    else if (e >= 45)
        p.y = 0;
    else
        p.y = static_cast<int>(height - height * (e / 90 + 0.5));

    p.x += screen.left;
    p.y += screen.top;
    return p;
}

}  // namespace MouseEmulator
