// quorvane.load and quorvane.iter_chunks: our recordings (MCAP or CSV) as
// numpy arrays per tracker. load() reads the file twice: once to count each
// tracker's samples, once to fill arrays made at their final size, so it
// needs little more memory than the arrays themselves. iter_chunks() holds
// one chunk of samples at a time, for files larger than memory.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bindings.h"
#include "recording.h"
#include "records.h"

namespace QuorvanePython {
namespace {

using namespace pybind11::literals;

// The Recording fields, in the order Columns::recording passes its arguments: meta first, then one
// per array.
constexpr const char* kRecordingFields =
    "meta timestamp acc gyr mag quat temperature host_time raw_ticks ticks reconnects "
    "system_time";

// One tracker's samples as arrays made at their final size, filled sample
// by sample. set() needs no GIL: the arrays stay alive in this object.
class Columns {
  public:
    // Each array is made at n rows, which needs the GIL. p_ must stay declared after the arrays,
    // because members initialise in declaration order and its pointers come from them.
    explicit Columns(py::ssize_t n)
        : timestamp_(n),
          acc_({n, py::ssize_t(3)}),
          gyr_({n, py::ssize_t(3)}),
          mag_({n, py::ssize_t(3)}),
          quat_({n, py::ssize_t(4)}),
          temperature_(n),
          hostTime_(n),
          rawTicks_(n),
          ticks_(n),
          reconnects_(n),
          systemTime_(n),
          p_{timestamp_.mutable_data(),  acc_.mutable_data(),       gyr_.mutable_data(),
             mag_.mutable_data(),        quat_.mutable_data(),      temperature_.mutable_data(),
             hostTime_.mutable_data(),   rawTicks_.mutable_data(),  ticks_.mutable_data(),
             reconnects_.mutable_data(), systemTime_.mutable_data()} {}

    // Writes row i of every array and needs i below n, which is not checked here. acc, gyr and mag
    // take three floats per row, at offset 3i, and quat four, at 4i.
    void set(std::size_t i, const FenlarkSampleEx& s) {
        const SensorSample& v = s.sample;
        p_.timestamp[i] = v.timestamp;
        std::memcpy(p_.acc + 3 * i, v.acc, sizeof v.acc);
        std::memcpy(p_.gyr + 3 * i, v.gyr, sizeof v.gyr);
        std::memcpy(p_.mag + 3 * i, v.mag, sizeof v.mag);
        std::memcpy(p_.quat + 4 * i, v.quat, sizeof v.quat);
        p_.temperature[i] = v.temperature;
        p_.hostTime[i] = s.hostTime;
        p_.rawTicks[i] = s.rawTicks;
        p_.ticks[i] = s.ticks;
        p_.reconnects[i] = s.reconnects;
        p_.systemTime[i] = s.systemTime;
    }

    // The Recording named tuple of these arrays.
    py::object recording(py::dict meta) const {
        // The namedtuple registered by bindRecordingReader, built with the meta dict first and
        // then the arrays in kRecordingFields order.
        const py::object type = py::module_::import("quorvane").attr("Recording");
        return type(meta, timestamp_, acc_, gyr_, mag_, quat_, temperature_, hostTime_, rawTicks_,
                    ticks_, reconnects_, systemTime_);
    }

  private:
    py::array_t<uint32_t> timestamp_;
    py::array_t<float> acc_, gyr_, mag_, quat_, temperature_;
    py::array_t<double> hostTime_;
    py::array_t<uint32_t> rawTicks_;
    py::array_t<uint64_t> ticks_;
    py::array_t<uint32_t> reconnects_;
    py::array_t<double> systemTime_;
    struct {
        uint32_t* timestamp;
        float *acc, *gyr, *mag, *quat, *temperature;
        double* hostTime;
        uint32_t* rawTicks;
        uint64_t* ticks;
        uint32_t* reconnects;
        double* systemTime;
    } p_;
};

// The stored config as Python values, with its flags as bools.
py::object configDict(const SensorConfig& c) {
    py::dict d;
    d["channels"] = c.channels;
    d["frequency"] = c.frequency;
    d["mag_divider"] = c.magDivider;
    d["raw"] = static_cast<bool>(c.raw);
    d["auto_start"] = static_cast<bool>(c.autoStart);
    d["ascii"] = static_cast<bool>(c.ascii);
    return std::move(d);
}

py::dict metaDict(const formats::TrackerMeta& m, const std::string& path, bool truncated) {
    py::dict d;
    d["id"] = m.id;
    d["port"] = m.port;
    // An empty firmware string becomes None.
    d["firmware"] = m.firmware.empty() ? py::object(py::none()) : py::str(m.firmware);
    d["config"] = m.hasConfig ? configDict(m.config) : py::object(py::none());
    d["calibration"] =
        m.hasCalibration ? py::object(calibrationDict(m.calibration)) : py::object(py::none());
    // Profile 0 is 'standard' and 1 is 'robust'; any other number gives None.
    d["filter_profile"] = m.filterProfile == 0   ? py::object(py::str("standard"))
                          : m.filterProfile == 1 ? py::object(py::str("robust"))
                                                 : py::object(py::none());
    d["orientation"] = formats::hasOrientation(m);
    d["raw"] = formats::isRaw(m);
    d["file"] = path;
    // truncated is the reader's flag for the whole file, so every tracker's meta carries the same
    // value.
    d["truncated"] = truncated;
    return d;
}

// The key of a tracker in the result: its id, made unique should two
// trackers of one file share it.
std::string keyFor(const py::dict& result, const std::string& id, std::size_t index) {
    // If trackers 0 and 2 both have id 'A', tracker 0 is keyed 'A' and tracker 2 'A#2'. The suffix
    // is the tracker's index in the file.
    return result.contains(id) ? id + "#" + std::to_string(index) : id;
}

// The tracker indexes a reader hands out are those of its trackers();
// a sample of one it did not describe would be a reader's fault.
void checkIndex(std::size_t tracker, std::size_t described, const std::string& path) {
    if (tracker >= described)
        throw formats::FormatError(path + ": a sample of a tracker the file does not describe");
}

py::dict load(const std::string& path) {
    std::vector<std::size_t> counts;
    {
        py::gil_scoped_release release;
        // First pass, without the GIL: counts samples per tracker index, growing counts to the
        // highest index seen.
        const auto reader = formats::openRecording(path);
        std::size_t tracker;
        FenlarkSampleEx s;
        while (reader->next(tracker, s)) {
            checkIndex(tracker, reader->trackers().size(), path);
            if (tracker >= counts.size()) counts.resize(tracker + 1);
            ++counts[tracker];
        }
        // Trackers that are described but have no samples still get an entry with zero rows.
        counts.resize(std::max(counts.size(), reader->trackers().size()));
    }
    std::vector<Columns> columns;
    columns.reserve(counts.size());
    // The arrays are allocated between the passes, with the GIL held, at exactly the counted
    // sizes.
    for (std::size_t n : counts) columns.emplace_back(static_cast<py::ssize_t>(n));

    std::vector<formats::TrackerMeta> metas;
    bool truncated;
    {
        py::gil_scoped_release release;
        // The second pass opens the file afresh. filled[i] is the next row to write for tracker i.
        const auto reader = formats::openRecording(path);
        std::vector<std::size_t> filled(counts.size());
        std::size_t tracker;
        FenlarkSampleEx s;
        while (reader->next(tracker, s)) {
            checkIndex(tracker, reader->trackers().size(), path);
            // A file still being written has grown since the count: the
            // samples counted are returned.
            if (tracker >= counts.size() || filled[tracker] == counts[tracker]) continue;
            columns[tracker].set(filled[tracker]++, s);
        }
        // Fewer samples than counted means the file shrank or was replaced between the passes.
        // Some rows would stay unset, so the load fails instead.
        if (filled != counts)
            throw formats::FormatError(path + ": the file changed while it was read");
        metas = reader->trackers();
        truncated = reader->truncated();
    }
    py::dict result;
    // Keys are made in tracker order, so with a shared id the lowest index keeps the plain id.
    for (std::size_t i = 0; i < counts.size(); ++i)
        result[py::str(keyFor(result, metas[i].id, i))] =
            columns[i].recording(metaDict(metas[i], path, truncated));
    return result;
}

// iter_chunks' iterator: owns the reader until the file's end.
class ChunkIterator {
  public:
    // samples bounds each chunk, counted over all trackers together. The file is opened at
    // construction without the GIL, so an opening failure comes from iter_chunks() itself.
    ChunkIterator(const std::string& path, std::size_t samples) : path_(path), samples_(samples) {
        if (samples == 0) throw py::value_error("samples must be at least 1");
        py::gil_scoped_release release;
        reader_ = formats::openRecording(path);
    }

    py::dict next() {
        // Once the end has been met the reader is gone, and every later call raises StopIteration
        // again.
        if (!reader_) throw py::stop_iteration();
        std::vector<std::vector<FenlarkSampleEx>> chunk;
        std::size_t taken = 0;
        std::vector<formats::TrackerMeta> metas;
        bool truncated;
        {
            py::gil_scoped_release release;
            std::size_t tracker;
            FenlarkSampleEx s;
            // Stops when the chunk holds samples_ samples or the file ends. Each tracker's samples
            // stay in file order.
            while (taken < samples_ && reader_->next(tracker, s)) {
                checkIndex(tracker, reader_->trackers().size(), path_);
                if (tracker >= chunk.size()) chunk.resize(tracker + 1);
                chunk[tracker].push_back(s);
                ++taken;
            }
            // Read after the chunk, so they describe the file as it stands at the chunk's last
            // sample.
            metas = reader_->trackers();
            truncated = reader_->truncated();
        }
        // No sample read means the file has ended, and the reader is dropped.
        if (taken == 0) {
            reader_.reset();
            throw py::stop_iteration();
        }
        py::dict result;
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            // Trackers with no samples in this chunk are left out, so the set of keys can differ
            // from chunk to chunk.
            if (chunk[i].empty()) continue;
            // Fresh arrays sized to this chunk's samples for each tracker, built with the GIL
            // held.
            Columns columns(static_cast<py::ssize_t>(chunk[i].size()));
            for (std::size_t k = 0; k < chunk[i].size(); ++k) columns.set(k, chunk[i][k]);
            // keyFor sees only this chunk's keys. A tracker whose id is shared may be keyed
            // plainly in one chunk and with '#index' in another, when the other tracker has no
            // samples there.
            result[py::str(keyFor(result, metas[i].id, i))] =
                columns.recording(metaDict(metas[i], path_, truncated));
        }
        return result;
    }

  private:
    const std::string path_;
    const std::size_t samples_;
    std::unique_ptr<formats::RecordingReader> reader_;
};

}  // namespace

void bindRecordingReader(py::module_& m) {
    const py::object namedtuple = py::module_::import("collections").attr("namedtuple");
    py::object recording = namedtuple("Recording", kRecordingFields);
    recording.attr("__module__") = "quorvane";
    recording.attr("__doc__") =
        "One tracker's samples from a recording, in file order, one row each: meta (a dict: "
        "id, port, firmware, config (channels, frequency, mag_divider, raw, auto_start, ascii) "
        "or None, calibration (as Tracker.calibration) or None, filter_profile, orientation "
        "(whether quat holds one), raw (RAW counts instead of SI units), file, truncated (the "
        "file was cut short; every complete sample before the cut is here)), then the fields "
        "of Samples (timestamp, acc, gyr, mag, quat, temperature, host_time, raw_ticks), ticks "
        "(uint64, the device clock counted on across wraps and reconnects), reconnects "
        "(uint32, of the stream before the sample) and system_time (float64, seconds since "
        "1970: the stamps in the file).";
    m.attr("Recording") = recording;

    m.def("load", &load, "path"_a,
          "Reads a recording (MCAP or CSV, as tracker_record and Recorder write them) into "
          "numpy arrays: a dict of Recording by tracker id. Needs memory for the arrays and "
          "little more. RecordingError, naming the file, for a file that is not one.");

    py::class_<ChunkIterator>(m, "ChunkIterator",
                              "Yields the chunks of iter_chunks(); holds one at a time.")
        .def(
            "__iter__", [](ChunkIterator& it) -> ChunkIterator& { return it; },
            py::return_value_policy::reference_internal, "The iterator itself.")
        .def("__next__", &ChunkIterator::next,
             "The next chunk: a dict of Recording by tracker id, of the trackers with samples "
             "in it. StopIteration at the file's end.");
    m.def(
        "iter_chunks",
        [](const std::string& path, long samples) {
            if (samples < 1) throw py::value_error("samples must be at least 1");
            return ChunkIterator(path, static_cast<std::size_t>(samples));
        },
        "path"_a, "samples"_a = 100000,
        "Reads a recording a chunk at a time, for files larger than memory: yields dicts of "
        "Recording by tracker id, each with at most samples samples of all trackers together, "
        "in file order. RecordingError, naming the file, for a file that is not one.");
}

}  // namespace QuorvanePython
