// Command line of the tracker_sim program.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tracker_sim.h"

namespace sim {

struct ProgramOptions {
    Options sim;
    std::string link;  // symbolic link to the device path, empty for none
    // After each unplug the same tracker appears again this much later, on a
    // new pseudo-terminal, with its clock restarted; its parameter memory as
    // at power-up (the state file's or the factory's) unless replugKeeps.
    std::optional<unsigned> replugAfterMs;
    bool replugKeeps = false;  // only the cable was pulled: memory kept
    // A recording to play instead of the simulated sensors.
    std::optional<ReplaySettings> replay;
    // --id and --firmware were given: they override the recording's.
    bool idGiven = false;
    bool firmwareGiven = false;
    bool help = false;
};

// Thrown for an option that is unknown, lacks its value or has a bad value.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// args excludes the program name.
ProgramOptions parseProgramOptions(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace sim
