/*
 * Connects a short-lived context on a private main loop and lists the sink inputs once. It keeps
 * the latency of the first uncorked input whose process id property equals `pid`, driving the loop
 * by hand until the list ends, the connection fails or the time runs out.
 */
#include "platform/pulse/PlaybackLatency.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <pulse/pulseaudio.h>
#include <string>

namespace mci {

namespace {

struct Query {
    int64_t pid = 0;
    bool done = false;
    bool failed = false;
    std::optional<int64_t> latency;
};

void onInput(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* query = static_cast<Query*>(data);
    if (eol != 0) {
        query->done = true;
        return;
    }
    if (!info || query->latency)
        return;
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    // Corked inputs are skipped. A 20 000 µs buffer with 30 000 µs of sink latency gives 50 000.
    if (pid && std::strtoll(pid, nullptr, 10) == query->pid && !info->corked)
        query->latency = int64_t(info->buffer_usec + info->sink_usec);
}

void onState(pa_context* context, void* data) {
    auto* query = static_cast<Query*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        if (pa_operation* op = pa_context_get_sink_input_info_list(context, onInput, query))
            pa_operation_unref(op);
        else
            query->failed = true;
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        query->failed = true;
        break;
    default:
        break;
    }
}

} // namespace

std::optional<int64_t> playbackLatencyUs(int64_t pid, int timeoutMs) {
    std::unique_ptr<pa_mainloop, void (*)(pa_mainloop*)> loop(pa_mainloop_new(), pa_mainloop_free);
    if (!loop)
        return std::nullopt;
    std::unique_ptr<pa_context, void (*)(pa_context*)> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "Echotrap latency"), pa_context_unref);
    if (!context)
        return std::nullopt;
    Query query;
    query.pid = pid;
    pa_context_set_state_callback(context.get(), onState, &query);
    // Without autospawn, a missing server gives a failed connect or a FAILED state, and the result
    // is empty.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!query.done && !query.failed && std::chrono::steady_clock::now() < end) {
        // Wakes at least every 10 ms to look at the time.
        pa_mainloop_prepare(loop.get(), 10000);
        pa_mainloop_poll(loop.get());
        pa_mainloop_dispatch(loop.get());
    }
    // Detached because query lives in this frame and is destroyed before the context is
    // unreferenced.
    pa_context_set_state_callback(context.get(), nullptr, nullptr);
    pa_context_disconnect(context.get());
    return query.latency;
}

} // namespace mci
