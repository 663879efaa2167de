#include "angle_text.h"

#include <cmath>
#include <cstdio>

namespace TrackerConfig {

std::string angleText(float degrees) {
    if (!std::isfinite(degrees)) return "---";
    // In tenths, as shown; a full turn either way is no turn.
    double tenths = std::round(double(degrees) * 10);
    if (std::fabs(tenths) == 3600) tenths = 0;
    if (tenths == 0) tenths = 0;  // drops the sign of -0
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", tenths / 10);
    return buffer;
}

}  // namespace TrackerConfig
