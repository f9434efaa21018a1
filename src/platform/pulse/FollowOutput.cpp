#include "platform/pulse/PulseAudioBackend.h"

#include <algorithm>
#include <cstdlib>
#include <pulse/rtclock.h>
#include <utility>
#include <vector>

namespace mci::pulse {

namespace {

// What standing by costs is measured against a take without it and at other
// paces (bench/standby-cost.sh): ECHOTRAP_STANDBY_MS, 0 for none.
pa_usec_t standbyFragmentUsec() {
    static const pa_usec_t fragment = [] {
        const char* ms = std::getenv("ECHOTRAP_STANDBY_MS");
        return ms && *ms ? pa_usec_t(std::strtoul(ms, nullptr, 10)) * 1000 : StandbyFragmentUsec;
    }();
    return fragment;
}

} // namespace

// Keeps a paused stream on the monitor of every other real output that is idle
// while the output is recorded; the recorded one goes at the capture's own pace.
void PulseAudioBackend::refreshStandby() {
    const Stream* capture = m_capture.get();
    if (standbyFragmentUsec() == 0)
        return;
    if (!capture || capture->source != CaptureSource::OutputMonitor || !capture->stream ||
        !m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return;
    forget(pa_context_get_sink_info_list(m_context, &PulseAudioBackend::onOutputListed, this));
}

void PulseAudioBackend::onOutputListed(pa_context* context, const pa_sink_info* info, int eol,
                                       void* self) {
    auto* backend = static_cast<PulseAudioBackend*>(self);
    const Stream* capture = backend->m_capture.get();
    if (!capture || capture->stopping || capture->failureReported) {
        backend->m_outputsListed.clear();
        return;
    }
    if (eol == 0 && info) {
        // An output that plays already runs at its own players' pace, and a paused
        // stream there would hold it to ours for nothing but cost (its server's CPU
        // three times that of the recording, measured): only idle ones stand by.
        if (isPlaceholderOutput(*info) || info->monitor_source == PA_INVALID_INDEX ||
            info->state == PA_SINK_RUNNING ||
            (capture->stream &&
             info->monitor_source == pa_stream_get_device_index(capture->stream)))
            return;
        backend->m_outputsListed.push_back(info->monitor_source);
        if (backend->m_standby.count(info->monitor_source))
            return;
        pa_stream* stream = pa_stream_new(context, "Standby", &capture->sampleSpec, nullptr);
        if (!stream)
            return;
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(standbyFragmentUsec(), &capture->sampleSpec));
        const std::string device = std::to_string(info->monitor_source);
        pa_stream_set_state_callback(stream, &PulseAudioBackend::onStandbyState, backend);
        if (pa_stream_connect_record(
                stream, device.c_str(), &attr,
                pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                  PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND)) < 0) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_unref(stream);
            return;
        }
        backend->m_standby[info->monitor_source] = stream;
        return;
    }
    // The list is complete: outputs that went away, and the one recorded now, take
    // their streams along.
    const std::vector<uint32_t> listed = std::exchange(backend->m_outputsListed, {});
    if (eol < 0)
        return;
    for (auto it = backend->m_standby.begin(); it != backend->m_standby.end();) {
        if (std::find(listed.begin(), listed.end(), it->first) == listed.end()) {
            pa_stream_set_state_callback(it->second, nullptr, nullptr);
            pa_stream_disconnect(it->second);
            pa_stream_unref(it->second);
            it = backend->m_standby.erase(it);
        } else {
            ++it;
        }
    }
}

void PulseAudioBackend::onStandbyState(pa_stream* stream, void* self) {
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        return;
    auto& standby = static_cast<PulseAudioBackend*>(self)->m_standby;
    for (auto it = standby.begin(); it != standby.end(); ++it) {
        if (it->second == stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            standby.erase(it);
            pa_stream_unref(stream);
            return;
        }
    }
}

void PulseAudioBackend::dropStandby() {
    m_outputsListed.clear();
    for (auto& [monitor, stream] : m_standby) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    m_standby.clear();
}

// Asks for the defaults; the answers arrive one after another in the order asked,
// so the last question asked gives the last word.
void PulseAudioBackend::refreshView() {
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        forget(pa_context_get_server_info(m_context, &PulseAudioBackend::onServerInfo, this));
}

void PulseAudioBackend::onServerEvent(pa_context*, pa_subscription_event_type_t type,
                                      uint32_t index, void* self) {
    auto* backend = static_cast<PulseAudioBackend*>(self);
    backend->m_loop->answerPromptly();
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    Stream* capture = backend->m_capture.get();
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
        capture && capture->stream && capture->source == CaptureSource::OutputMonitor &&
        pa_stream_get_device_index(capture->stream) == index)
        backend->openGap(*capture, capture->output);
    // Sinks and sources change state whenever they start or stop; only their
    // coming and going matters here.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || kind != PA_SUBSCRIPTION_EVENT_CHANGE)
        backend->refreshView();
    // A change may be an output that began or stopped playing.
    if (facility == PA_SUBSCRIPTION_EVENT_SINK)
        backend->refreshStandby();
}

void PulseAudioBackend::onServerInfo(pa_context* context, const pa_server_info* info, void* self) {
    auto* backend = static_cast<PulseAudioBackend*>(self);
    if (!info)
        return;
    if (info->default_sink_name && *info->default_sink_name) {
        forget(pa_context_get_sink_info_by_name(context, info->default_sink_name,
                                                &PulseAudioBackend::onDefaultSink, backend));
    } else {
        backend->m_view.monitor = PA_INVALID_INDEX;
        backend->m_view.monitorDescription.clear();
        backend->m_view.known = true;
        backend->followOutput();
        backend->connectPending();
    }
    if (info->default_source_name && *info->default_source_name)
        forget(pa_context_get_source_info_by_name(context, info->default_source_name,
                                                  &PulseAudioBackend::onDefaultSource, backend));
    else
        backend->m_view.inputDescription.clear();
}

void PulseAudioBackend::onDefaultSink(pa_context* context, const pa_sink_info* info, int eol,
                                      void* self) {
    auto* backend = static_cast<PulseAudioBackend*>(self);
    ServerView& view = backend->m_view;
    if (eol > 0)
        return;
    if (eol < 0 || !info) {
        // The default names an output that is gone already.
        view.monitor = PA_INVALID_INDEX;
        view.monitorDescription.clear();
    } else {
        view.monitor = isPlaceholderOutput(*info) ? PA_INVALID_INDEX : info->monitor_source;
        view.monitorName = info->monitor_source_name ? info->monitor_source_name : "";
        view.outputDescription = info->description ? info->description : "";
        forget(pa_context_get_source_info_by_index(context, info->monitor_source,
                                                   &PulseAudioBackend::onMonitor, backend));
    }
    view.known = true;
    backend->followOutput();
    backend->connectPending();
}

void PulseAudioBackend::onMonitor(pa_context*, const pa_source_info* info, int eol, void* self) {
    if (eol == 0 && info && info->description)
        static_cast<PulseAudioBackend*>(self)->m_view.monitorDescription = info->description;
}

void PulseAudioBackend::onDefaultSource(pa_context*, const pa_source_info* info, int eol,
                                        void* self) {
    auto* backend = static_cast<PulseAudioBackend*>(self);
    if (eol < 0)
        backend->m_view.inputDescription.clear();
    else if (eol == 0 && info && info->description)
        backend->m_view.inputDescription = info->description;
}

// Keeps a capture of the output on the monitor of the default output.
void PulseAudioBackend::followOutput() {
    Stream* stream = m_capture.get();
    if (!stream || stream->source != CaptureSource::OutputMonitor || stream->stopping ||
        stream->failureReported)
        return;
    if (!stream->stream && stream->gapSince) {
        // The server ended the stream with its output; connectPending() makes a
        // new one on the output in its place.
        // A server that has just come back may bring its outputs a moment later.
        if (m_view.monitor != PA_INVALID_INDEX || m_serverRetry)
            disarmOutputGrace();
        else if (m_outputGraceOver)
            reportSourceGone(*stream);
        else
            armOutputGrace();
        return;
    }
    if (!stream->stream || pa_stream_get_state(stream->stream) != PA_STREAM_READY)
        return;
    if (m_view.monitor == PA_INVALID_INDEX) {
        if (m_outputGraceOver)
            reportSourceGone(*stream);
        else
            armOutputGrace();
        return;
    }
    disarmOutputGrace();
    if (pa_stream_get_device_index(stream->stream) == m_view.monitor) {
        stream->allowedSources = {m_view.monitor};
        if (!stream->gapSince)
            stream->output = m_view.outputDescription;
        return;
    }
    if (std::find(stream->allowedSources.begin(), stream->allowedSources.end(), m_view.monitor) ==
        stream->allowedSources.end())
        stream->allowedSources.push_back(m_view.monitor);
    forget(pa_context_move_source_output_by_index(m_context, pa_stream_get_index(stream->stream),
                                                  m_view.monitor, &PulseAudioBackend::onMoved,
                                                  this));
}

// Once the stream is on its new source, followOutput() forgets the old one.
void PulseAudioBackend::onMoved(pa_context*, int success, void* self) {
    // The target went away meanwhile; the events that follow say where to go.
    if (!success)
        static_cast<PulseAudioBackend*>(self)->refreshView();
}

void PulseAudioBackend::onStreamMoved(pa_stream* s, void* data) {
    auto* stream = static_cast<Stream*>(data);
    const std::vector<uint32_t>& allowed = stream->allowedSources;
    // Moved by the server to where it was not asked to go: what it recorded is gone.
    if (!allowed.empty() &&
        std::find(allowed.begin(), allowed.end(), pa_stream_get_device_index(s)) == allowed.end())
        stream->backend->openGap(*stream, stream->output);
    // The pause while the server moves the stream to a new default output is no
    // dropout: the take follows the output from where the new one begins.
    stream->windowStart = 0;
    stream->counted.reset();
    stream->backend->followOutput();
    stream->backend->refreshStandby();
}

void PulseAudioBackend::armOutputGrace() {
    if (m_outputGrace)
        return;
    pa_mainloop_api* api = m_loop->api();
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, OutputGraceUsec);
    m_outputGrace = api->time_new(
        api, &when,
        [](pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
            auto* backend = static_cast<PulseAudioBackend*>(self);
            api->time_free(event);
            backend->m_outputGrace = nullptr;
            backend->m_outputGraceOver = true;
            backend->refreshView();
        },
        this);
}

void PulseAudioBackend::disarmOutputGrace() {
    m_outputGraceOver = false;
    if (!m_outputGrace)
        return;
    pa_mainloop_api* api = m_loop->api();
    api->time_free(m_outputGrace);
    m_outputGrace = nullptr;
}

} // namespace mci::pulse
