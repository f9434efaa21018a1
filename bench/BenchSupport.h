#pragma once

#include "FakeAudioBackend.h"
#include "platform/mci/Mci.h"

#include <algorithm>
#include <memory>
#include <vector>

// Opens the device "capture" over the fake sound server in 44100 Hz stereo
// 16-bit, as the device benchmarks record; the number of commands refused.
inline int openFakeCapture(const std::shared_ptr<mci::FakeSoundServer>& server) {
    mci::setAudioBackendFactory(server->factory());
    int refused = 0;
    refused += mci::mciSendString("open new type waveaudio alias capture", nullptr, 0) != 0;
    refused += mci::mciSendString("set capture alignment 4 bitspersample 16 samplespersec 44100 "
                                  "channels 2 bytespersec 176400",
                                  nullptr, 0) != 0;
    return refused;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
