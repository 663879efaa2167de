// Why the virtual pointer cannot be made, told from a few facts about
// /dev/uinput, with what the user can do about it. The facts are gathered
// apart from the judgement, so every case can be checked without root.
#pragma once

#include <string>

namespace MouseEmulator {

// Where the package puts the opt-in rule and where the user enables it.
constexpr const char* kUinputRuleShipped = "/usr/share/quorvane/71-quorvane-uinput.rules";
constexpr const char* kUinputRuleEnabled = "/etc/udev/rules.d/71-quorvane-uinput.rules";

struct UinputFacts {
    // The device node can be opened at all: it exists and its kernel module
    // is there (opening a node without the module fails like a missing one).
    bool deviceExists = false;
    // This user may open it for writing.
    bool accessible = false;
    // The opt-in rule is enabled (kUinputRuleEnabled exists).
    bool ruleEnabled = false;
};

enum class UinputProblem {
    None,             // accessible: any failure lies further on
    ModuleNotLoaded,  // no /dev/uinput
    RuleNotEnabled,   // no access, and the rule that would give it is not enabled
    RuleNotApplied,   // the rule is enabled, but this session does not have it yet
};

UinputProblem uinputProblem(const UinputFacts& facts);

// The cause and the remedy in a few sentences, for a message box or a line
// on standard error; empty for None.
std::string uinputAdvice(UinputProblem problem);

// The facts on this system: opens devicePath for writing (and closes it
// again), looks for rulePath.
UinputFacts observeUinput(const char* devicePath = "/dev/uinput",
                          const char* rulePath = kUinputRuleEnabled);

}  // namespace MouseEmulator
