/*
 * Checks the arguments after the program name for an exact "--help" or "-h".
 */
#include "help_option.h"

#include <cstring>

namespace GuiCommon {

bool asksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

}  // namespace GuiCommon
