#pragma once

#include "app/RecorderState.h"
#include "engine/modWave.h"

#include <cstdint>

namespace soundtest {

// A fresh recorder state in the given format, the capture device opened in it
// and recording.
inline void startCapture(int32_t rate, int16_t channels, int16_t bits) {
    RecorderState = {};
    RecorderState.Rate = rate;
    RecorderState.Channels = channels;
    RecorderState.Resolution = bits;
    modWave::OpenCaptureDevice();
    modWave::ConfigureCaptureFormat();
    modWave::StartCapture();
}

} // namespace soundtest
