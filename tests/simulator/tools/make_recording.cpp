// make_recording: writes a recording of synthetic samples as fast as the
// disk takes them, for tests that need a large file (tracker_sim --replay in
// bounded memory) without recording for hours.
//
// usage: make_recording FILE SAMPLES
// One tracker "QV00001" at 100 Hz, every channel in float mode; the format
// by FILE's extension (.mcap or .csv). Exit status 1 with a message on
// failure.
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "recording.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_recording FILE SAMPLES\n";
        return 2;
    }
    const std::string path = argv[1];
    const unsigned long long count = std::strtoull(argv[2], nullptr, 10);
    try {
        auto writer = formats::createRecording(path, formats::Format::Auto, 1);
        formats::TrackerMeta meta;
        meta.id = "QV00001";
        meta.firmware = "1.4";
        meta.hasConfig = true;
        meta.config.channels = 0x7FF;
        meta.config.frequency = 100;
        meta.config.magDivider = 3;
        const std::size_t tracker = writer->addTracker(meta);
        FenlarkSampleEx s{};
        for (unsigned long long i = 0; i < count; ++i) {
            const float t = static_cast<float>(i) * 0.01f;
            s.sample.timestamp = static_cast<std::uint32_t>(i * 100);
            s.rawTicks = s.sample.timestamp;
            s.ticks = i * 100;
            for (int k = 0; k < 3; ++k) {
                s.sample.mag[k] = 20.0f * std::sin(t + static_cast<float>(k));
                s.sample.acc[k] = 9.81f * std::cos(t + static_cast<float>(k));
                s.sample.gyr[k] = 0.5f * std::sin(2 * t + static_cast<float>(k));
            }
            s.sample.temperature = 25.0f;
            s.sample.quat[0] = std::cos(t / 2);
            s.sample.quat[3] = std::sin(t / 2);
            s.hostTime = 1000.0 + static_cast<double>(i) * 0.01;
            s.systemTime = 1.8e9 + static_cast<double>(i) * 0.01;
            s.arrivalTime = s.hostTime + 0.004;
            writer->write(tracker, s);
        }
        writer->close();
    } catch (const std::exception& e) {
        std::cerr << "make_recording: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
