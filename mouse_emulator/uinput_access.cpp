/*
 * Works out why /dev/uinput cannot be used. observeUinput gathers three facts by opening the
 * device and checking for the enabled rule file. uinputProblem turns those facts into a single
 * cause, and uinputAdvice turns the cause into a sentence or two for the user.
 */
#include "uinput_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace MouseEmulator {

UinputProblem uinputProblem(const UinputFacts& facts) {
    // The order of checks matters: a missing device masks everything else, and access wins over
    // the rule's state, so an accessible device gives None even without the rule.
    if (!facts.deviceExists) return UinputProblem::ModuleNotLoaded;
    if (facts.accessible) return UinputProblem::None;
    return facts.ruleEnabled ? UinputProblem::RuleNotApplied : UinputProblem::RuleNotEnabled;
}

std::string uinputAdvice(UinputProblem problem) {
    switch (problem) {
        case UinputProblem::None:
            return {};
        case UinputProblem::ModuleNotLoaded:
            return "/dev/uinput does not exist: the kernel module uinput is not loaded. "
                   "Load it with: sudo modprobe uinput";
        case UinputProblem::RuleNotEnabled:
            return std::string(
                       "You have no access to /dev/uinput. Enable the opt-in udev rule: "
                       "sudo cp ") +
                   kUinputRuleShipped +
                   " /etc/udev/rules.d/ && sudo udevadm control --reload-rules && "
                   "sudo udevadm trigger, then log in again (from a source build the rule is "
                   "resources/udev/71-quorvane-uinput.rules). Mind that this lets every "
                   "program you run create input devices, a keyboard that types included.";
        case UinputProblem::RuleNotApplied:
            return std::string("The udev rule ") + kUinputRuleEnabled +
                   " is enabled, but you still have no access to /dev/uinput: log in again, "
                   "or apply the rule now with: sudo udevadm control --reload-rules && "
                   "sudo udevadm trigger";
    }
    return {};
}

UinputFacts observeUinput(const char* devicePath, const char* rulePath) {
    UinputFacts facts;
    const int fd = ::open(devicePath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // errno is saved before any other call can overwrite it.
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
        facts.deviceExists = facts.accessible = true;
    } else {
        // ENODEV and ENXIO: a node left without its module.
        facts.deviceExists = error != ENOENT && error != ENODEV && error != ENXIO;
    }
    std::error_code ignored;
    // The error_code overload keeps a filesystem error from throwing; such an error counts as the
    // rule being absent.
    facts.ruleEnabled = std::filesystem::exists(rulePath, ignored);
    return facts;
}

}  // namespace MouseEmulator
