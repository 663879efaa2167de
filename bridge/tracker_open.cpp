#include "tracker_open.h"

#include <exception>

#include "quorvane.h"

namespace bridge {

namespace {

constexpr std::uint32_t kMaxTrackers = 64;
// Samples the library's ring holds: 4.5 s at the line's limit, so a busy
// reading thread loses nothing there (the bridge's queue is the bound).
constexpr std::uint16_t kRingLength = 1024;

std::string portProblems() {
    FenlarkPortProblem problems[16];
    const int n = fenlarkGetPortProblems(problems, 16);
    std::string text;
    for (int i = 0; i < (n < 0 ? 16 : n); ++i)
        text += std::string("\n  ") + problems[i].port + ": " + problems[i].message;
    return text;
}

// info: the port's entry of the device list (its firmware), or null.
std::unique_ptr<TrackerFeed> openOne(const std::string& port, const DeviceInfo* info,
                                     const OpenChoice& choice) {
    VirtualFenlark* handle = nullptr;
    if (fenlarkTryCreate(kRingLength, &handle) != FENLARK_OK)
        throw OpenError("out of memory for the tracker on " + port);
    // A loaded machine can miss the identification's deadline now and then.
    int rc = FENLARK_ERROR_NOT_FOUND;
    for (int attempt = 0; attempt < 2 && rc != FENLARK_OK; ++attempt)
        rc = fenlarkTryOpen(handle, nullptr, port.c_str());
    if (rc != FENLARK_OK) {
        char why[512] = "";
        fenlarkGetLastError(handle, why, sizeof why);
        fenlarkDestroy(handle);
        throw OpenError("can't open the tracker on " + port + ": " + why);
    }
    TrackerDescription d;
    char id[8] = "";
    fenlarkTryGetID(handle, id);
    d.id = id;
    d.port = port;
    d.host = choice.host;
    d.payload = choice.payload;
    d.batch = choice.batch;
    fenlarkTryGetConfig(handle, &d.config);
    d.hasCalibration = fenlarkTryGetCalib(handle, &d.calibration) == FENLARK_OK;
    fenlarkTryGetFilterProfile(handle, &d.filterProfile);
    fenlarkTryGetBoresight(handle, &d.boresight);
    fenlarkTryGetJitterStatus(handle, &d.jitterReduction);
    if (info) {
        d.firmware =
            std::to_string(info->firmwareMajor) + "." + std::to_string(info->firmwareMinor);
    }
    return std::make_unique<TrackerFeed>(handle, d, choice.queue);
}

}  // namespace

std::vector<std::unique_ptr<TrackerFeed>> openTrackers(const OpenChoice& choice) {
    // The list first, before any port is held: it knows each tracker's
    // firmware, which an open handle does not tell.
    DeviceInfo devices[kMaxTrackers];
    int found = 0;
    if (fenlarkTryGetDeviceList(devices, kMaxTrackers, &found) != FENLARK_OK) {
        char why[512] = "";
        fenlarkGetThreadError(why, sizeof why);
        throw OpenError(std::string("can't list the trackers: ") + why);
    }
    const int count = found < 0 ? static_cast<int>(kMaxTrackers) : found;

    std::vector<std::unique_ptr<TrackerFeed>> feeds;
    for (const std::string& port : choice.ports) {
        const DeviceInfo* info = nullptr;
        for (int i = 0; i < count; ++i)
            if (port == devices[i].port) info = &devices[i];
        feeds.push_back(openOne(port, info, choice));
    }
    if (!choice.ports.empty() && choice.ids.empty()) return feeds;
    if (choice.ids.empty()) {
        if (count == 0) throw OpenError("no tracker found" + portProblems());
        for (int i = 0; i < count; ++i)
            feeds.push_back(openOne(devices[i].port, &devices[i], choice));
        return feeds;
    }
    for (const std::string& id : choice.ids) {
        int match = -1;
        for (int i = 0; i < count && match < 0; ++i)
            if (id == devices[i].id) match = i;
        if (match < 0) throw OpenError("no tracker with the id " + id + " found" + portProblems());
        feeds.push_back(openOne(devices[match].port, &devices[match], choice));
    }
    return feeds;
}

}  // namespace bridge
