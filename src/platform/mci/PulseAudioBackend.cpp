#include "platform/mci/AudioBackend.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <pulse/pulseaudio.h>
#include <vector>

namespace mci {

namespace {

constexpr pa_usec_t CaptureFragmentUsec = 50'000;
constexpr pa_usec_t PlaybackLatencyUsec = 100'000;
constexpr int ConnectTimeoutMs = 5000;
// How long an output may be missing before the recording of it ends: while the
// server changes outputs, its default may name one that is already gone.
constexpr pa_usec_t OutputGraceUsec = 500'000;
constexpr auto ReconnectInterval = std::chrono::seconds(2);

// The sink a server creates when it has no real output (both servers call it so):
// its monitor records only silence.
bool isPlaceholderOutput(const pa_sink_info& sink) {
    return sink.name && std::strcmp(sink.name, "auto_null") == 0;
}

template <typename Operation> void forget(Operation* operation) {
    if (operation)
        pa_operation_unref(operation);
}

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

// Capture and playback through the sound server's asynchronous API. The server
// connection is made when a stream is first needed and made again after it was lost.
class PulseAudioBackend : public AudioBackend {
public:
    PulseAudioBackend() = default;
    ~PulseAudioBackend() override;

    bool startCapture(const AudioFormat& format, CaptureSource source,
                      CaptureCallbacks callbacks) override;
    void stopCapture() override;
    std::string sourceDescription(CaptureSource source) override;
    bool startPlayback(const AudioFormat& format, PlaybackCallbacks callbacks) override;
    void stopPlayback() override;

private:
    struct Stream {
        PulseAudioBackend* backend = nullptr;
        pa_stream* stream = nullptr;
        CaptureCallbacks capture;
        PlaybackCallbacks playback;
        pa_operation* drain = nullptr;
        bool stopping = false;
        bool failureReported = false;
        std::vector<char> silence;
        char silenceByte = 0;
        CaptureSource source = CaptureSource::DefaultInput;
        // Following the output: the sources the stream may be on. Anything else
        // is where the server moved it on its own (the default input, when the
        // output went away); what arrives there is kept out of the recording.
        std::vector<uint32_t> allowedSources;
    };

    // What the server's defaults are now, kept current by its events.
    struct ServerView {
        bool known = false;
        uint32_t monitor = PA_INVALID_INDEX; // of the default output; none when no real one
        std::string monitorName;
        std::string monitorDescription;
        std::string inputDescription;
    };

    bool ensureLoop();
    bool beginConnect();
    bool ensureContext();
    void dropContext();
    void refreshView();
    void followOutput();
    void armOutputGrace();
    void disarmOutputGrace();
    template <typename Done> bool waitUntil(Done done);
    std::unique_ptr<Stream> connectStream(const AudioFormat& format,
                                          std::unique_ptr<Stream> stream);
    void closeStream(std::unique_ptr<Stream>& stream);
    static void reportFailure(Stream& stream);
    static void reportSourceGone(Stream& stream);

    static void onContextState(pa_context* context, void* self);
    static void onServerEvent(pa_context* context, pa_subscription_event_type_t type,
                              uint32_t index, void* self);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
    static void onDefaultSink(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void onMonitor(pa_context* context, const pa_source_info* info, int eol, void* self);
    static void onDefaultSource(pa_context* context, const pa_source_info* info, int eol,
                                void* self);
    static void onMoved(pa_context* context, int success, void* self);
    static void onStreamMoved(pa_stream* stream, void* data);
    static void onStreamState(pa_stream* stream, void* data);
    static void onRead(pa_stream* stream, size_t bytes, void* data);
    static void onWrite(pa_stream* stream, size_t bytes, void* data);
    static void onDrained(pa_stream* stream, int success, void* data);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::chrono::steady_clock::time_point m_lastConnect{};
    ServerView m_view;
    pa_time_event* m_outputGrace = nullptr;
    bool m_outputGraceOver = false;
    std::unique_ptr<Stream> m_capture;
    std::unique_ptr<Stream> m_playback;
};

PulseAudioBackend::~PulseAudioBackend() {
    if (!m_loop)
        return;
    {
        LoopLock lock(m_loop);
        closeStream(m_capture);
        closeStream(m_playback);
        dropContext();
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

bool PulseAudioBackend::ensureLoop() {
    if (m_loop)
        return true;
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return false;
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
        return false;
    }
    return true;
}

template <typename Done> bool PulseAudioBackend::waitUntil(Done done) {
    struct Timer {
        pa_threaded_mainloop* loop;
        bool expired = false;
    } timer{m_loop};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(ConnectTimeoutMs) * PA_USEC_PER_MSEC);
    pa_time_event* event = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* t = static_cast<Timer*>(data);
            t->expired = true;
            pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done() && !timer.expired)
        pa_threaded_mainloop_wait(m_loop);
    api->time_free(event);
    return done();
}

// Starts connecting without waiting; the context reports when it is ready.
bool PulseAudioBackend::beginConnect() {
    dropContext();
    m_lastConnect = std::chrono::steady_clock::now();
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Echotrap");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "echotrap");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "echotrap");
    m_context =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Echotrap", properties);
    pa_proplist_free(properties);
    if (!m_context)
        return false;
    pa_context_set_state_callback(m_context, &PulseAudioBackend::onContextState, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        dropContext();
        return false;
    }
    return true;
}

bool PulseAudioBackend::ensureContext() {
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return true;
    if (!m_context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
        if (!beginConnect())
            return false;
    }
    const bool ready = waitUntil([this] {
        const pa_context_state_t state = pa_context_get_state(m_context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!ready || pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        dropContext();
        return false;
    }
    return true;
}

void PulseAudioBackend::dropContext() {
    disarmOutputGrace();
    m_view = {};
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

std::unique_ptr<PulseAudioBackend::Stream>
PulseAudioBackend::connectStream(const AudioFormat& format, std::unique_ptr<Stream> stream) {
    const bool capture = bool(stream->capture.data);
    pa_sample_spec sampleSpec{};
    sampleSpec.format = format.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    sampleSpec.rate = uint32_t(format.rate);
    sampleSpec.channels = uint8_t(format.channels);
    if (!pa_sample_spec_valid(&sampleSpec))
        return nullptr;

    stream->backend = this;
    stream->silenceByte = format.bits == 8 ? char(0x80) : 0;
    pa_proplist* properties = pa_proplist_new();
    // Any role but "phone" leaves a Bluetooth headset in its music profile.
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
    if (capture) {
        pa_proplist_sets(properties, "media.category", "Capture");
        // PipeWire sums channels into a mono stream (a loud stereo sound clips);
        // asked for normalized mixing it averages them, as PulseAudio does.
        pa_proplist_sets(properties, "channelmix.normalize", "true");
    }
    stream->stream = pa_stream_new_with_proplist(m_context, capture ? "Recording" : "Playback",
                                                 &sampleSpec, nullptr, properties);
    pa_proplist_free(properties);
    if (!stream->stream)
        return nullptr;
    pa_stream_set_state_callback(stream->stream, &PulseAudioBackend::onStreamState, stream.get());

    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int result = 0;
    if (capture) {
        attr.fragsize = uint32_t(pa_usec_to_bytes(CaptureFragmentUsec, &sampleSpec));
        pa_stream_set_read_callback(stream->stream, &PulseAudioBackend::onRead, stream.get());
        pa_stream_set_moved_callback(stream->stream, &PulseAudioBackend::onStreamMoved,
                                     stream.get());
        std::string device;
        if (stream->source == CaptureSource::OutputMonitor) {
            if (m_view.monitor == PA_INVALID_INDEX) {
                closeStream(stream);
                return nullptr;
            }
            device = m_view.monitorName;
            stream->allowedSources = {m_view.monitor};
        }
        result = pa_stream_connect_record(stream->stream, device.empty() ? nullptr : device.c_str(),
                                          &attr, PA_STREAM_ADJUST_LATENCY);
    } else {
        attr.tlength = uint32_t(pa_usec_to_bytes(PlaybackLatencyUsec, &sampleSpec));
        pa_stream_set_write_callback(stream->stream, &PulseAudioBackend::onWrite, stream.get());
        result = pa_stream_connect_playback(stream->stream, nullptr, &attr,
                                            PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    }
    if (result < 0) {
        closeStream(stream);
        return nullptr;
    }
    pa_stream* s = stream->stream;
    waitUntil([s] {
        const pa_stream_state_t state = pa_stream_get_state(s);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (pa_stream_get_state(s) != PA_STREAM_READY) {
        closeStream(stream);
        return nullptr;
    }
    return stream;
}

void PulseAudioBackend::closeStream(std::unique_ptr<Stream>& stream) {
    if (!stream)
        return;
    stream->stopping = true;
    if (stream->drain) {
        pa_operation_cancel(stream->drain);
        pa_operation_unref(stream->drain);
    }
    if (pa_stream* s = stream->stream) {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_set_moved_callback(s, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
    stream.reset();
}

void PulseAudioBackend::reportFailure(Stream& stream) {
    if (stream.stopping || stream.failureReported)
        return;
    stream.failureReported = true;
    if (stream.capture.failed)
        stream.capture.failed();
    if (stream.playback.failed)
        stream.playback.failed();
}

void PulseAudioBackend::reportSourceGone(Stream& stream) {
    if (stream.stopping || stream.failureReported)
        return;
    stream.failureReported = true;
    // Nothing more of this stream may reach the recording.
    pa_stream_set_read_callback(stream.stream, nullptr, nullptr);
    if (stream.capture.sourceGone)
        stream.capture.sourceGone();
}

bool PulseAudioBackend::startCapture(const AudioFormat& format, CaptureSource source,
                                     CaptureCallbacks callbacks) {
    if (!ensureLoop())
        return false;
    LoopLock lock(m_loop);
    closeStream(m_capture);
    if (!ensureContext() || !callbacks.data)
        return false;
    if (source == CaptureSource::OutputMonitor) {
        // The first answers about the defaults may still be on their way.
        if (!m_view.known)
            refreshView();
        waitUntil([this] { return m_view.known; });
    }
    auto stream = std::make_unique<Stream>();
    stream->capture = std::move(callbacks);
    stream->source = source;
    m_capture = connectStream(format, std::move(stream));
    return m_capture != nullptr;
}

std::string PulseAudioBackend::sourceDescription(CaptureSource source) {
    if (!ensureLoop())
        return {};
    LoopLock lock(m_loop);
    const pa_context_state_t state =
        m_context ? pa_context_get_state(m_context) : PA_CONTEXT_TERMINATED;
    if (!PA_CONTEXT_IS_GOOD(state)) {
        if (std::chrono::steady_clock::now() - m_lastConnect >= ReconnectInterval)
            beginConnect();
        return {};
    }
    return source == CaptureSource::OutputMonitor ? m_view.monitorDescription
                                                  : m_view.inputDescription;
}

// Asks for the defaults; the answers arrive one after another in the order asked,
// so the last question asked gives the last word.
void PulseAudioBackend::refreshView() {
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        forget(pa_context_get_server_info(m_context, &PulseAudioBackend::onServerInfo, this));
}

void PulseAudioBackend::onServerEvent(pa_context*, pa_subscription_event_type_t type, uint32_t,
                                      void* self) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Sinks and sources change state whenever they start or stop; only their
    // coming and going matters here.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || kind != PA_SUBSCRIPTION_EVENT_CHANGE)
        static_cast<PulseAudioBackend*>(self)->refreshView();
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
        forget(pa_context_get_source_info_by_index(context, info->monitor_source,
                                                   &PulseAudioBackend::onMonitor, backend));
    }
    view.known = true;
    backend->followOutput();
    pa_threaded_mainloop_signal(backend->m_loop, 0);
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
        stream->failureReported || pa_stream_get_state(stream->stream) != PA_STREAM_READY)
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

void PulseAudioBackend::onStreamMoved(pa_stream*, void* data) {
    static_cast<Stream*>(data)->backend->followOutput();
}

void PulseAudioBackend::armOutputGrace() {
    if (m_outputGrace)
        return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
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
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    api->time_free(m_outputGrace);
    m_outputGrace = nullptr;
}

void PulseAudioBackend::stopCapture() {
    if (!m_loop)
        return;
    LoopLock lock(m_loop);
    closeStream(m_capture);
}

bool PulseAudioBackend::startPlayback(const AudioFormat& format, PlaybackCallbacks callbacks) {
    if (!ensureLoop())
        return false;
    LoopLock lock(m_loop);
    closeStream(m_playback);
    if (!ensureContext() || !callbacks.fill)
        return false;
    auto stream = std::make_unique<Stream>();
    stream->playback = std::move(callbacks);
    m_playback = connectStream(format, std::move(stream));
    return m_playback != nullptr;
}

void PulseAudioBackend::stopPlayback() {
    if (!m_loop)
        return;
    LoopLock lock(m_loop);
    closeStream(m_playback);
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
    }
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        if (backend->m_capture)
            reportFailure(*backend->m_capture);
        if (backend->m_playback)
            reportFailure(*backend->m_playback);
    }
    pa_threaded_mainloop_signal(backend->m_loop, 0);
}

void PulseAudioBackend::onStreamState(pa_stream* s, void* data) {
    auto* stream = static_cast<Stream*>(data);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
        // A server that is still there ended the stream: what it recorded is gone.
        const bool serverUp = pa_context_get_state(pa_stream_get_context(s)) == PA_CONTEXT_READY;
        if (serverUp && stream->source == CaptureSource::OutputMonitor)
            reportSourceGone(*stream);
        else
            reportFailure(*stream);
    }
    pa_threaded_mainloop_signal(stream->backend->m_loop, 0);
}

// `readable` is all there is to read; counting it down rather than asking again
// saves library calls, each of which makes a system call, 50 times a second.
void PulseAudioBackend::onRead(pa_stream* s, size_t readable, void* data) {
    auto* stream = static_cast<Stream*>(data);
    const std::vector<uint32_t>& allowed = stream->allowedSources;
    const bool elsewhere =
        !allowed.empty() &&
        std::find(allowed.begin(), allowed.end(), pa_stream_get_device_index(s)) == allowed.end();
    while (readable > 0) {
        const void* bytes = nullptr;
        size_t length = 0;
        if (pa_stream_peek(s, &bytes, &length) < 0 || length == 0)
            return;
        if (stream->capture.data) {
            if (bytes && !elsewhere) {
                stream->capture.data(bytes, length);
            } else {
                // A hole in the input, or a source that is not the one chosen:
                // keep the timeline with silence.
                stream->silence.assign(length, stream->silenceByte);
                stream->capture.data(stream->silence.data(), length);
            }
        }
        pa_stream_drop(s);
        readable -= std::min(readable, length);
    }
}

void PulseAudioBackend::onWrite(pa_stream* s, size_t, void* data) {
    auto* stream = static_cast<Stream*>(data);
    if (!stream->playback.fill)
        return;
    while (!stream->drain) {
        size_t writable = pa_stream_writable_size(s);
        if (writable == 0 || writable == size_t(-1))
            return;
        void* buffer = nullptr;
        if (pa_stream_begin_write(s, &buffer, &writable) < 0 || !buffer)
            return;
        const size_t filled = stream->playback.fill(buffer, writable);
        if (filled > 0)
            pa_stream_write(s, buffer, filled, nullptr, 0, PA_SEEK_RELATIVE);
        else
            pa_stream_cancel_write(s);
        if (filled < writable)
            stream->drain = pa_stream_drain(s, &PulseAudioBackend::onDrained, stream);
    }
}

void PulseAudioBackend::onDrained(pa_stream*, int success, void* data) {
    auto* stream = static_cast<Stream*>(data);
    if (success && !stream->stopping && stream->playback.finished)
        stream->playback.finished();
}

} // namespace

std::unique_ptr<AudioBackend> createPulseAudioBackend() {
    return std::make_unique<PulseAudioBackend>();
}

} // namespace mci
