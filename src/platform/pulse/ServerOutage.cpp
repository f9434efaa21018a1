#include "platform/pulse/PulseAudioBackend.h"

#include <algorithm>
#include <pulse/rtclock.h>
#include <utility>

namespace mci::pulse {

// What the capture recorded is gone; its time goes on from now.
void PulseAudioBackend::openGap(Stream& stream, const std::string& from) {
    if (stream.gapSince)
        return;
    const pa_usec_t now = pa_rtclock_now();
    stream.gapSince = now;
    // Input may have stopped coming a while before the server said why: the gap
    // begins where the input held against the clock ends.
    if (stream.windowStart) {
        const pa_usec_t reached =
            stream.windowStart + pa_bytes_to_usec(stream.windowBytes, &stream.sampleSpec);
        if (reached < now)
            stream.gapSince = std::max(reached, now - std::min(now, ShortfallWindowUsec));
    }
    stream.gapBytes = 0;
    stream.gapFrom = from;
    if (stream.capture.interrupted)
        stream.capture.interrupted(from);
}

// Lets go of a stream that the server ended, keeping what it belongs to.
void PulseAudioBackend::detachStream(Stream& stream) {
    if (pa_stream* s = std::exchange(stream.stream, nullptr))
        releaseStream(s);
    updateGathering();
}

// Input comes again from where the capture should be: the time since the gap
// opened, less what reached the take meanwhile and what is arriving now (it was
// recorded just before), is silence.
void PulseAudioBackend::closeGap(Stream& stream, size_t arriving) {
    const pa_usec_t now = pa_rtclock_now();
    const uint64_t due = pa_usec_to_bytes(now - stream.gapSince, &stream.sampleSpec);
    const size_t frameBytes = pa_frame_size(&stream.sampleSpec);
    const uint64_t had = stream.gapBytes + arriving;
    const uint64_t silence = due > had ? (due - had) / frameBytes * frameBytes : 0;
    stream.gapSince = 0;
    stream.windowStart = 0;
    const ServerView& view = stream.backend->m_view;
    stream.output = stream.source == CaptureSource::OutputMonitor ? view.outputDescription
                                                                  : view.inputDescription;
    stream.backend->stopAwaitingServer();
    if (stream.capture.resumed)
        stream.capture.resumed(stream.gapFrom, stream.output, size_t(silence));
}

// The server went away while recording: the capture waits for it, asking again
// and again, and ends if it has not come back within a minute.
void PulseAudioBackend::awaitServer() {
    if (m_serverRetry)
        return;
    pa_mainloop_api* api = m_loop->api();
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, ServerRetryUsec);
    m_serverRetry = api->time_new(
        api, &when,
        [](pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
            auto* backend = static_cast<PulseAudioBackend*>(self);
            api->time_free(event);
            backend->m_serverRetry = nullptr;
            Stream* capture = backend->m_capture.get();
            if (!capture || !capture->gapSince || capture->stopping || capture->failureReported)
                return;
            if (pa_rtclock_now() - capture->gapSince >= ServerReturnUsec) {
                reportFailure(*capture);
                return;
            }
            const pa_context_state_t state = backend->m_context
                                                 ? pa_context_get_state(backend->m_context)
                                                 : PA_CONTEXT_TERMINATED;
            if (!PA_CONTEXT_IS_GOOD(state))
                backend->beginConnect();
            backend->awaitServer();
        },
        this);
}

void PulseAudioBackend::stopAwaitingServer() {
    if (!m_serverRetry)
        return;
    pa_mainloop_api* api = m_loop->api();
    api->time_free(m_serverRetry);
    m_serverRetry = nullptr;
}

void PulseAudioBackend::onContextState(pa_context* context, void* self) {
    auto* backend = static_cast<PulseAudioBackend*>(self);
    if (pa_context_get_state(context) == PA_CONTEXT_READY) {
        pa_context_set_subscribe_callback(context, &PulseAudioBackend::onServerEvent, backend);
        forget(pa_context_subscribe(context,
                                    pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER |
                                                           PA_SUBSCRIPTION_MASK_SINK |
                                                           PA_SUBSCRIPTION_MASK_SOURCE),
                                    nullptr, nullptr));
        backend->refreshView();
        backend->connectPending();
    }
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        Stream* capture = backend->m_capture.get();
        if (capture && (capture->up || capture->gapSince) && !capture->stopping &&
            !capture->failureReported) {
            // A recording that was under way waits for the server to come back.
            backend->openGap(*capture, {});
            backend->detachStream(*capture);
            backend->awaitServer();
        } else if (capture) {
            reportFailure(*capture);
        }
        if (backend->m_playback)
            reportFailure(*backend->m_playback);
    }
}

} // namespace mci::pulse
