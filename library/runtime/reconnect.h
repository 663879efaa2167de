#pragma once
// Finding a started tracker again after its port hung up or its stream
// stalled: the ports are listed afresh each round (a tracker may come back
// under another name), every candidate not known to be another tracker is
// identified, and the one with the same identification string gets back
// what the handle had written to it, then streams again.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "boresight.h"
#include "fenlark_imu.h"
#include "fenlark_io.h"
#include "quorvane.h"

namespace Quorvane {

// What a tracker that lost power lost, and the handle writes again: the
// configuration it holds, the writes since the last save (keyed by what they
// wrote, so a later write of the same thing replaces an earlier one), the
// jitter flag and the boresight state.
struct RestoreState {
    SensorConfig config{};
    std::map<std::string, std::function<void(FenlarkIMU&)>> writes;
    bool jitter = false;
    BoresightState boresight;
};

struct Connection {
    std::unique_ptr<FenlarkIO> io;
    std::unique_ptr<FenlarkIMU> imu;
};

class TrackerFinder {
  public:
    // Looks for the tracker identifying as `id`. While *cancel is true every
    // wait ends at once, so a round ends promptly.
    TrackerFinder(std::string id, const std::atomic<bool>* cancel);

    // One round over the candidate ports; the tracker restored and streaming,
    // or nothing. Ports held by others fail at once; one that answered with
    // another identity is skipped while it stays listed. Blocks about 0.25 s
    // per candidate it identifies; never raises.
    std::optional<Connection> round(const RestoreState& restore);

  private:
    // Opens `path` on `io` and identifies it; the connection (taking `io`)
    // when it is the tracker, restored and streaming; otherwise `io` is left
    // closed for the next candidate.
    std::optional<Connection> tryPort(std::unique_ptr<FenlarkIO>& io, const std::string& path,
                                      const RestoreState& restore);

    std::string id_;
    const std::atomic<bool>* cancel_;
    std::set<std::string> foreign_;  // paths that answered with another id
};

}  // namespace Quorvane
