#include "reconnect.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace Quorvane {

TrackerFinder::TrackerFinder(std::string id, const std::atomic<bool>* cancel)
    : id_(std::move(id)), cancel_(cancel) {}

std::optional<Connection> TrackerFinder::round(const RestoreState& restore) {
    // One port object a round: it lists the candidates once and opens them
    // one after the other.
    std::unique_ptr<FenlarkIO> io;
    std::vector<std::string> paths;
    try {
        io = createPlatformIO(kPortBufferSize);
        for (unsigned i = 0; i < io->portCount(); ++i) paths.push_back(io->portPath(i));
    } catch (const std::exception&) {
        return std::nullopt;  // the list can't be read now; the next round tries again
    }
    io->setCancel(cancel_);
    // A path that vanished may bring another device when it comes back.
    for (auto it = foreign_.begin(); it != foreign_.end();) {
        if (std::find(paths.begin(), paths.end(), *it) == paths.end())
            it = foreign_.erase(it);
        else
            ++it;
    }
    for (const std::string& path : paths) {
        if (cancel_ && cancel_->load()) return std::nullopt;
        if (foreign_.count(path)) continue;
        if (std::optional<Connection> found = tryPort(io, path, restore)) return found;
    }
    return std::nullopt;
}

std::optional<Connection> TrackerFinder::tryPort(std::unique_ptr<FenlarkIO>& io,
                                                 const std::string& path,
                                                 const RestoreState& restore) {
    std::unique_ptr<FenlarkIMU> imu;
    try {
        io->open(path, kBaudRate);
        imu = std::make_unique<FenlarkIMU>(io.get());  // identifies
    } catch (const PortOpenError&) {
        return std::nullopt;  // held by someone, or gone again
    } catch (const std::exception&) {
        io->close();
        return std::nullopt;  // no usable answer this time; asked again next round
    }
    // From here the protocol object closes the port when it is dropped.
    Connection c;
    c.imu = std::move(imu);
    if (id_ != c.imu->id()) {
        foreign_.insert(path);
        return std::nullopt;
    }
    try {
        // The open sequence stops a stream the tracker may have started by
        // itself; then what this handle had written goes back.
        c.imu->stopStreaming(false);
        c.imu->setConfig(restore.config);
        for (const auto& write : restore.writes) write.second(*c.imu);
        c.imu->setJitterStatus(restore.jitter);
        const BoresightState& b = restore.boresight;
        const float heading[4] = {b.heading.w, b.heading.x, b.heading.y, b.heading.z};
        const float alignment[4] = {b.alignment.w, b.alignment.x, b.alignment.y, b.alignment.z};
        try {
            c.imu->setBoresightStatus(b.enabled);
            c.imu->setBoresight(heading, alignment);
        } catch (const std::runtime_error&) {
            // Old firmware refuses the record; the host applies boresight anyway.
        }
        c.imu->startStreaming();
    } catch (const std::exception&) {
        return std::nullopt;  // a flaky line mid-restore: the next round starts over
    }
    io->setCancel(nullptr);
    c.io = std::move(io);
    return c;
}

}  // namespace Quorvane
