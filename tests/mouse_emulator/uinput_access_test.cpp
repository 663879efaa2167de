// Why the virtual pointer cannot be made and what the user is told to do:
// the judgement over every combination of facts, and the facts as read from
// paths that stand in for /dev/uinput and the enabled rule.
#include "uinput_access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace MouseEmulator;
namespace fs = std::filesystem;

// Each case gives the facts in the order the trace below prints them (device exists, accessible,
// rule enabled), the problem that must be judged from them, and phrases the advice must or must
// not contain.
TEST(UinputAccess, NamesTheActualCauseAndItsRemedy) {
    const std::string enable =
        "sudo cp /usr/share/quorvane/71-quorvane-uinput.rules /etc/udev/rules.d/ && "
        "sudo udevadm control --reload-rules && sudo udevadm trigger";
    const struct {
        UinputFacts facts;
        UinputProblem problem;
        std::vector<std::string> says, saysNot;
    } cases[] = {
        // Without the module no rule helps, installed or not.
        {{false, false, false}, UinputProblem::ModuleNotLoaded, {"sudo modprobe uinput"}, {"udev"}},
        {{false, false, true}, UinputProblem::ModuleNotLoaded, {"sudo modprobe uinput"}, {"udev"}},
        {{true, false, false},
         UinputProblem::RuleNotEnabled,
         {enable, "log in again", "resources/udev/71-quorvane-uinput.rules",
          "create input devices"},
         {"modprobe"}},
        {{true, false, true},
         UinputProblem::RuleNotApplied,
         {"/etc/udev/rules.d/71-quorvane-uinput.rules", "is enabled", "log in again",
          "sudo udevadm trigger"},
         {"sudo cp", "modprobe"}},
        {{true, true, false}, UinputProblem::None, {}, {}},
        {{true, true, true}, UinputProblem::None, {}, {}},
    };
    // The trace names the facts, so a failure shows which of the six combinations went wrong.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "exists " << c.facts.deviceExists << ", access "
                                        << c.facts.accessible << ", rule " << c.facts.ruleEnabled);
        const UinputProblem problem = uinputProblem(c.facts);
        EXPECT_EQ(problem, c.problem);
        const std::string advice = uinputAdvice(problem);
        // Advice is empty exactly when no phrases are expected, so only UinputProblem::None may
        // come with no advice.
        EXPECT_EQ(advice.empty(), c.says.empty()) << advice;
        for (const std::string& part : c.says)
            EXPECT_NE(advice.find(part), std::string::npos)
                << "lacks \"" << part << "\": " << advice;
        // The absent phrases guard against advice for the wrong cause, such as a udev step when
        // the module is not loaded.
        for (const std::string& part : c.saysNot)
            EXPECT_EQ(advice.find(part), std::string::npos) << "has \"" << part << "\": " << advice;
    }
}

TEST(UinputAccess, FactsComeFromOpeningTheDeviceAndLookingForTheRule) {
    // The process id in the name keeps parallel test runs from sharing or removing each other's
    // files.
    const fs::path dir =
        fs::temp_directory_path() / ("qv-uinput-access-" + std::to_string(getpid()));
    fs::create_directories(dir / "a-directory");
    const std::string writable = (dir / "uinput").string();
    // Writing nothing still creates an empty regular file that can be opened for writing.
    std::ofstream(writable) << "";
    // The rule is only looked for, never read, so the device file serves as an existing rule.
    const std::string rule = writable;  // any file that exists
    // This path is never created, so both the device and the rule count as absent.
    const std::string none = (dir / "missing").string();
    const struct {
        std::string device, rule;
        bool exists, accessible, ruleEnabled;
    } cases[] = {
        {none, none, false, false, false},
        {writable, rule, true, true, true},
        // Exists but cannot be opened for writing, even by root.
        {(dir / "a-directory").string(), none, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const UinputFacts facts = observeUinput(c.device.c_str(), c.rule.c_str());
        EXPECT_EQ(facts.deviceExists, c.exists);
        EXPECT_EQ(facts.accessible, c.accessible);
        EXPECT_EQ(facts.ruleEnabled, c.ruleEnabled);
    }
    // EXPECT failures do not return early, so the directory is removed after every case has run.
    fs::remove_all(dir);
}

}  // namespace
