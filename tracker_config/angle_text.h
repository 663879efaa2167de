// How the window writes an angle in degrees: one decimal, and a value that
// rounds to zero or to a full turn reads "0.0" (never "-0.0" or "360.0",
// which are the same direction and made users think something was off).
#pragma once

#include <string>

namespace TrackerConfig {

std::string angleText(float degrees);

}  // namespace TrackerConfig
