#pragma once

#include <cstdint>
#include <optional>

namespace mci {

// How long the sound a program hands the server now takes to be heard: its
// stream's buffer and its output's latency, in microseconds, as the server
// says; of the first stream of process `pid`. Nothing when the server does not
// answer within `timeoutMs` or the process plays nothing.
std::optional<int64_t> playbackLatencyUs(int64_t pid, int timeoutMs = 500);

} // namespace mci
