#pragma once

#include "platform/mci/AudioBackend.h"

#include <memory>
#include <string>
#include <vector>

namespace mci {

// Records one program: one record stream per stream it plays, each tied to that
// stream alone (the server's monitor of a single sink input), mixed into one take.
// Has its own server connection and loop thread, made when first needed, so the
// device's other streams are not held up by its traffic.
class ProgramCapture {
public:
    ProgramCapture();
    ~ProgramCapture();
    ProgramCapture(const ProgramCapture&) = delete;
    ProgramCapture& operator=(const ProgramCapture&) = delete;

    bool start(const AudioFormat& format, const ProgramChoice& program, CaptureCallbacks callbacks);
    // Hands over what the server still holds, then ends the take.
    void stop();
    // How much input the server gathers before handing it over; a capture under
    // way takes it at once.
    void setFragment(uint64_t fragmentUsec);
    std::vector<ProgramInfo> programs();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace mci
