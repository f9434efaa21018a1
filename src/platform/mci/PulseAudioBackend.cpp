#include "platform/mci/AudioBackend.h"

#include <algorithm>
#include <pulse/pulseaudio.h>
#include <vector>

namespace mci {

namespace {

constexpr pa_usec_t CaptureFragmentUsec = 50'000;
constexpr pa_usec_t PlaybackLatencyUsec = 100'000;
constexpr int ConnectTimeoutMs = 5000;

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

    bool startCapture(const AudioFormat& format, CaptureCallbacks callbacks) override;
    void stopCapture() override;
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
    };

    bool ensureLoop();
    bool ensureContext();
    void dropContext();
    template <typename Done> bool waitUntil(Done done);
    std::unique_ptr<Stream> connectStream(const AudioFormat& format,
                                          std::unique_ptr<Stream> stream);
    void closeStream(std::unique_ptr<Stream>& stream);
    static void reportFailure(Stream& stream);

    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* data);
    static void onRead(pa_stream* stream, size_t bytes, void* data);
    static void onWrite(pa_stream* stream, size_t bytes, void* data);
    static void onDrained(pa_stream* stream, int success, void* data);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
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

bool PulseAudioBackend::ensureContext() {
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return true;
    dropContext();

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
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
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
    stream->stream =
        pa_stream_new(m_context, capture ? "Recording" : "Playback", &sampleSpec, nullptr);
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
        result = pa_stream_connect_record(stream->stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY);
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

bool PulseAudioBackend::startCapture(const AudioFormat& format, CaptureCallbacks callbacks) {
    if (!ensureLoop())
        return false;
    LoopLock lock(m_loop);
    closeStream(m_capture);
    if (!ensureContext() || !callbacks.data)
        return false;
    auto stream = std::make_unique<Stream>();
    stream->capture = std::move(callbacks);
    m_capture = connectStream(format, std::move(stream));
    return m_capture != nullptr;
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
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
        reportFailure(*stream);
    pa_threaded_mainloop_signal(stream->backend->m_loop, 0);
}

// `readable` is all there is to read; counting it down rather than asking again
// saves library calls, each of which makes a system call, 50 times a second.
void PulseAudioBackend::onRead(pa_stream* s, size_t readable, void* data) {
    auto* stream = static_cast<Stream*>(data);
    while (readable > 0) {
        const void* bytes = nullptr;
        size_t length = 0;
        if (pa_stream_peek(s, &bytes, &length) < 0 || length == 0)
            return;
        if (stream->capture.data) {
            if (bytes) {
                stream->capture.data(bytes, length);
            } else {
                // A hole in the input: keep the timeline with silence.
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
