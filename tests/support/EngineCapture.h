#pragma once

#include "app/RecorderState.h"
#include "engine/modWave.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

namespace soundtest {

// A fresh recorder state in the given format, the capture device opened in it
// and recording: returns once the server has brought the stream up, or after 3 s.
inline void startCapture(int32_t rate, int16_t channels, int16_t bits) {
    RecorderState = {};
    RecorderState.Rate = rate;
    RecorderState.Channels = channels;
    RecorderState.Resolution = bits;
    modWave::OpenCaptureDevice();
    modWave::ConfigureCaptureFormat();
    if (!modWave::StartCapture())
        return;
    for (int waited = 0; waited < 3000; waited += 10) {
        char reply[16];
        if (modWave::sendMci("status capture ready", reply, sizeof reply) == 0 &&
            std::string_view(reply) == "true")
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace soundtest
