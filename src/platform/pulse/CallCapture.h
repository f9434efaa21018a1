#pragma once

#include "platform/mci/AudioBackend.h"
#include "platform/pulse/CallMix.h"
#include "platform/pulse/MicrophoneCapture.h"

#include <mutex>
#include <string>

namespace mci::pulse {

// A call: the computer's side recorded by the caller's capture of the output,
// through the callbacks made here, and the microphone by a capture of its own,
// both handed to the take as one mix.
class CallCapture {
public:
    CallCapture(const AudioFormat& format, uint64_t fragmentUsec, CaptureCallbacks take);
    CallCapture(const CallCapture&) = delete;
    CallCapture& operator=(const CallCapture&) = delete;

    // What the capture of the output is to report to.
    CaptureCallbacks computerSide();
    bool startMicrophone();
    // The microphone first, so that nothing of it arrives after the computer's
    // side ended; then what the mix holds.
    void stopMicrophone();
    // What the server holds of the microphone reaches the mix first.
    void collectMicrophone() { m_microphone.collect(); }
    void finish();
    void setFragment(uint64_t fragmentUsec);
    std::string microphoneDescription() { return m_microphone.description(); }

private:
    void reportLevels();

    const AudioFormat m_format;
    uint64_t m_fragmentUsec;
    CaptureCallbacks m_take;
    std::mutex m_mutex;
    CallMix m_mix;
    MicrophoneCapture m_microphone;
};

} // namespace mci::pulse
