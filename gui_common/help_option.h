#pragma once
// The GUI programs answer --help before they create their application
// object, which needs a display the help does not.

namespace GuiCommon {

// Whether the command line holds --help or -h.
bool asksForHelp(int argc, char** argv);

}  // namespace GuiCommon
