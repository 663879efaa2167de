// A tracker's description in a recording as text key/values: the entries of
// the MCAP metadata record "quorvane.tracker" and the lines of a CSV
// recording's sidecar "<file>.meta". Text, so that people and other tools
// read it without this code:
//   id, port, firmware           as TrackerMeta has them
//   filter_profile               -1 unknown, else fenlarkGetFilterProfile's
//   host_orientation             1 when the host filter fills the orientation
//   config.channels              hexadecimal mask, e.g. 0x7ff
//   config.frequency             Hz
//   config.mag_divider, config.raw, config.ascii, config.auto_start
//   calibration.AR ... .Mk       the CalibrationData fields, numbers
//                                separated by blanks, row by row
// The config.* and calibration.* entries are there only when the recorder
// knew them. Floats are written so that they read back to the same value.
#pragma once

#include <map>
#include <string>

#include "recording.h"

namespace formats {

std::map<std::string, std::string> trackerEntries(const TrackerMeta& meta);

// The description in entries; unknown keys are ignored (a later writer may
// add some). Throws FormatError starting with where for a missing id, a
// value that is not what its key needs, or a config or calibration given
// only in part.
TrackerMeta trackerFromEntries(const std::map<std::string, std::string>& entries,
                               const std::string& where);

// Sidecar text: one "key=value" line per entry, after a comment line. Line
// breaks in values become blanks.
std::string entriesText(const std::map<std::string, std::string>& entries);
// Reads entriesText's form back: blank lines and lines starting with '#' are
// skipped. Throws FormatError starting with where for a line without '='.
std::map<std::string, std::string> entriesFromText(const std::string& text,
                                                   const std::string& where);

}  // namespace formats
