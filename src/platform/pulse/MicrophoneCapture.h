#pragma once

#include "platform/mci/AudioBackend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mci::pulse {

// Records the server's default input, the microphone of a call, and follows it
// when the default input changes. A monitor (what an output plays) is never taken
// for the microphone: the computer's side is recorded already. When the
// microphone goes away the capture waits for a default input to come back, and
// says so both ways; it never moves to another input on its own. Has its own
// server connection and loop thread; the events run on that thread.
class MicrophoneCapture {
public:
    struct Events {
        // Input in the format asked, as it arrived, by the steady clock.
        std::function<void(const void* data, size_t bytes, uint64_t nowUsec)> data;
        std::function<void(const std::string& microphone)> gone;
        std::function<void(const std::string& microphone)> found;
        // The server's delay before it hands input over changed.
        std::function<void()> delayChanged;
    };

    MicrophoneCapture();
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    // `fragmentUsec`: how much input the server gathers before handing it over.
    bool start(const AudioFormat& format, uint64_t fragmentUsec, Events events);
    void setFragment(uint64_t fragmentUsec);
    // Has the server hand over what it holds of the input recorded until now, and
    // waits for it a moment.
    void collect();
    // After it returns no event runs any more.
    void stop();
    // The microphone recorded now, by its human name; empty while there is none.
    std::string description();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace mci::pulse
