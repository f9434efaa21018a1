#include "platform/mci/AudioBackend.h"
#include "platform/mci/ProgramCapture.h"
#include "platform/mci/PulseLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <thread>
#include <utility>
#include <vector>

namespace mci {

namespace {

constexpr pa_usec_t CaptureFragmentUsec = 50'000;
// At the stop, what the server still holds of a capture with larger fragments is
// asked for in fragments this small, and waited for at most a fragment and this.
constexpr pa_usec_t CollectFragmentUsec = 20'000;
constexpr pa_usec_t CollectSlackUsec = 500'000;
constexpr pa_usec_t PlaybackLatencyUsec = 100'000;
// A stream that is not up by then will not come: the server is gone or hung.
constexpr pa_usec_t StartTimeoutUsec = 3'000'000;
// Input that falls this far behind the clock was lost, not delayed; a shorter
// shortfall is the server's buffering. Shortfalls are measured over windows of
// at most ten seconds, so the drift of a sound card's clock never adds up to one.
constexpr pa_usec_t ShortfallUsec = 250'000;
constexpr pa_usec_t ShortfallWindowUsec = 10'000'000;
constexpr pa_usec_t CatchUpUsec = 100'000;
// Pieces of input in a row shorter than half the gathering interval before input is
// gathered.
constexpr int SmallPiecesToGather = 8;
// How long an output may be missing before the recording of it ends: while the
// server changes outputs, its default may name one that is already gone.
constexpr pa_usec_t OutputGraceUsec = 500'000;
constexpr auto ReconnectInterval = std::chrono::seconds(2);
// An output that nobody listens to may render seconds of a player's buffer at
// once; a player moved there when it becomes the default would be gone before a
// recording could follow. While the output is recorded, every other output is
// held to the recording's pace by a paused stream on its monitor.
constexpr pa_usec_t StandbyFragmentUsec = 20'000;
// A server that went away while recording (restarted, or updated) is asked for
// again this often; the take waits for it this long before it ends.
constexpr pa_usec_t ServerRetryUsec = 250'000;
constexpr pa_usec_t ServerReturnUsec = 60'000'000;

// The sink a server creates when it has no real output (both servers call it so):
// its monitor records only silence.
bool isPlaceholderOutput(const pa_sink_info& sink) {
    return sink.name && std::strcmp(sink.name, "auto_null") == 0;
}

// A mono take of what is played is recorded in stereo and the two channels
// averaged here: folding them is then no matter of a stream property that a
// server may honour late (PipeWire summed them at the start of a first take, and
// a loud tone came out at full scale). Callbacks take and give bytes as the take
// has them.
CaptureCallbacks foldedToMono(CaptureCallbacks take, int bits) {
    CaptureCallbacks stereo = take;
    auto buffer = std::make_shared<std::vector<char>>();
    stereo.data = [data = std::move(take.data), buffer, bits](const void* bytes, size_t length) {
        const auto* in = static_cast<const unsigned char*>(bytes);
        const size_t frameBytes = size_t(bits / 8) * 2;
        buffer->resize(length / frameBytes * (frameBytes / 2));
        auto* out = reinterpret_cast<unsigned char*>(buffer->data());
        for (size_t i = 0; i + frameBytes <= length; i += frameBytes) {
            if (bits == 8) {
                *out++ = static_cast<unsigned char>((in[i] + in[i + 1] + 1) / 2);
            } else {
                const int left = int16_t(uint16_t(in[i] | in[i + 1] << 8));
                const int right = int16_t(uint16_t(in[i + 2] | in[i + 3] << 8));
                const auto mean = uint16_t(int16_t((left + right) >> 1));
                *out++ = static_cast<unsigned char>(mean & 0xff);
                *out++ = static_cast<unsigned char>(mean >> 8);
            }
        }
        data(buffer->data(), buffer->size());
    };
    if (take.missing)
        stereo.missing = [missing = std::move(take.missing)](size_t bytes) { missing(bytes / 2); };
    if (take.resumed)
        stereo.resumed = [resumed = std::move(take.resumed)](
                             const std::string& gone, const std::string& now, size_t silence) {
            resumed(gone, now, silence / 2);
        };
    return stereo;
}

template <typename Operation> void forget(Operation* operation) {
    if (operation)
        pa_operation_unref(operation);
}

class LoopLock {
public:
    explicit LoopLock(const std::unique_ptr<PulseLoop>& loop) : m_loop(*loop) { m_loop.lock(); }
    ~LoopLock() { m_loop.unlock(); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    PulseLoop& m_loop;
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
    void setCaptureFragment(std::chrono::milliseconds fragment) override;
    std::string sourceDescription(CaptureSource source) override;
    bool startProgramCapture(const AudioFormat& format, const ProgramChoice& program,
                             CaptureCallbacks callbacks) override;
    std::vector<ProgramInfo> programs() override;
    bool startPlayback(const AudioFormat& format, PlaybackCallbacks callbacks) override;
    void stopPlayback() override;

private:
    struct Stream {
        PulseAudioBackend* backend = nullptr;
        pa_stream* stream = nullptr;
        pa_sample_spec sampleSpec{};
        CaptureCallbacks capture;
        PlaybackCallbacks playback;
        pa_operation* drain = nullptr;
        pa_time_event* timeout = nullptr;
        bool stopping = false;
        bool failureReported = false;
        bool up = false; // came up once
        std::vector<char> silence;
        char silenceByte = 0;
        CaptureSource source = CaptureSource::DefaultInput;
        // Following the output: the sources the stream may be on. Anything else
        // is where the server moved it on its own (the default input, when the
        // output went away); what arrives there is kept out of the recording.
        std::vector<uint32_t> allowedSources;
        // The window in which arrived input is held against the clock.
        pa_usec_t windowStart = 0;
        uint64_t windowBytes = 0;
        pa_usec_t behindSince = 0;
        // How the server hands input over: in many small pieces (as PulseAudio
        // does, one per period of the output) or in pieces as long as asked.
        size_t smallPieceBytes = 0;
        int smallPiecesInARow = 0;
        // The output the stream records, by its human name.
        std::string output;
        // Since when what was recorded is gone (0: it is not); the take goes on
        // with silence once input comes from where the capture is now.
        pa_usec_t gapSince = 0;
        uint64_t gapBytes = 0; // what reached the take since then
        std::string gapFrom;
        uint64_t readBytes = 0;                       // all input read, holes too
        pa_usec_t fragmentUsec = CaptureFragmentUsec; // asked of the server
        // At the stop: the input to read before the stream closes (readBytes),
        // unknown until the server says what it holds, and whether any input came
        // since it was asked.
        bool collecting = false;
        std::optional<uint64_t> collectUntil;
        bool inputSinceAsked = false;
        // What arrives meanwhile, and how far the output had rendered ahead of the
        // clock at the stop (PulseAudio hands that over too; it was not heard yet).
        std::vector<char> collectedInput;
        std::optional<pa_usec_t> aheadUsec;
    };

    // What the server's defaults are now, kept current by its events.
    struct ServerView {
        bool known = false;
        uint32_t monitor = PA_INVALID_INDEX; // of the default output; none when no real one
        std::string monitorName;
        std::string monitorDescription;
        std::string outputDescription;
        std::string inputDescription;
    };

    bool ensureLoop();
    void collectHeld();
    void applyFragment(Stream& stream);
    static bool collected(const Stream& stream);
    static void onHeldKnown(pa_stream* stream, int success, void* data);
    void refreshStandby();
    void dropStandby();
    static void onOutputListed(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void onStandbyState(pa_stream* stream, void* self);
    bool beginConnect();
    bool ensureContext();
    void dropContext();
    void refreshView();
    void followOutput();
    void armOutputGrace();
    void disarmOutputGrace();
    void awaitServer();
    void stopAwaitingServer();
    bool startStream(const AudioFormat& format, std::unique_ptr<Stream>& slot,
                     std::unique_ptr<Stream> stream);
    void connectPending();
    bool connectStream(Stream& stream);
    void closeStream(std::unique_ptr<Stream>& stream);
    void updateGathering();
    static void reportFailure(Stream& stream);
    static void reportSourceGone(Stream& stream);
    void openGap(Stream& stream, const std::string& from);
    void detachStream(Stream& stream);
    static void closeGap(Stream& stream, size_t arriving);
    static void checkShortfall(Stream& stream, pa_usec_t now);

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
    static void onStartTimeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* data);

    std::unique_ptr<PulseLoop> m_loop;
    pa_context* m_context = nullptr;
    std::chrono::steady_clock::time_point m_lastConnect{};
    ServerView m_view;
    pa_time_event* m_outputGrace = nullptr;
    pa_time_event* m_serverRetry = nullptr;
    bool m_outputGraceOver = false;
    std::unique_ptr<Stream> m_capture;
    std::unique_ptr<Stream> m_playback;
    std::atomic<pa_usec_t> m_fragmentUsec{CaptureFragmentUsec};
    std::unique_ptr<ProgramCapture> m_program; // made when first needed
    // Paused streams on the monitors of the outputs, by monitor index.
    std::map<uint32_t, pa_stream*> m_standby;
    std::vector<uint32_t> m_outputsListed; // while the list of outputs arrives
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
    m_loop.reset();
}

// A capture under way takes the new fragment at once.
void PulseAudioBackend::setCaptureFragment(std::chrono::milliseconds fragment) {
    m_fragmentUsec =
        fragment.count() > 0 ? pa_usec_t(fragment.count()) * 1000 : CaptureFragmentUsec;
    if (m_program)
        m_program->setFragment(m_fragmentUsec);
    if (!m_loop)
        return;
    LoopLock lock(m_loop);
    if (m_capture)
        applyFragment(*m_capture);
}

void PulseAudioBackend::applyFragment(Stream& stream) {
    if (!stream.stream || stream.stopping || stream.fragmentUsec == m_fragmentUsec ||
        pa_stream_get_state(stream.stream) != PA_STREAM_READY)
        return;
    pa_buffer_attr attr = *pa_stream_get_buffer_attr(stream.stream);
    attr.fragsize = uint32_t(pa_usec_to_bytes(m_fragmentUsec, &stream.sampleSpec));
    forget(pa_stream_set_buffer_attr(stream.stream, &attr, nullptr, nullptr));
    // Input held against the clock starts afresh at the new pace.
    stream.fragmentUsec = m_fragmentUsec;
    stream.windowStart = 0;
    stream.behindSince = 0;
}

bool PulseAudioBackend::ensureLoop() {
    if (m_loop)
        return true;
    auto loop = std::make_unique<PulseLoop>();
    if (!loop->start())
        return false;
    m_loop = std::move(loop);
    return true;
}

// Starts connecting without waiting; the context reports when it is ready.
bool PulseAudioBackend::beginConnect() {
    dropContext();
    m_lastConnect = std::chrono::steady_clock::now();
    m_context = connectProgramContext(m_loop->api(), &PulseAudioBackend::onContextState, this);
    return m_context != nullptr;
}

// A connection that is ready or on its way; streams wait for it (connectPending).
bool PulseAudioBackend::ensureContext() {
    if (m_context && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
        return true;
    return beginConnect();
}

void PulseAudioBackend::dropContext() {
    disarmOutputGrace();
    dropStandby();
    m_view = {};
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

bool PulseAudioBackend::startStream(const AudioFormat& format, std::unique_ptr<Stream>& slot,
                                    std::unique_ptr<Stream> stream) {
    closeStream(slot);
    stream->backend = this;
    stream->sampleSpec.format = format.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    stream->sampleSpec.rate = uint32_t(format.rate);
    stream->sampleSpec.channels = uint8_t(format.channels);
    stream->silenceByte = format.bits == 8 ? char(0x80) : 0;
    if (!pa_sample_spec_valid(&stream->sampleSpec) || !ensureContext())
        return false;
    stream->smallPieceBytes = pa_usec_to_bytes(
        std::chrono::microseconds(PulseLoop::GatherInterval).count() / 2, &stream->sampleSpec);
    stream->timeout = pa_context_rttime_new(m_context, pa_rtclock_now() + StartTimeoutUsec,
                                            &PulseAudioBackend::onStartTimeout, stream.get());
    slot = std::move(stream);
    updateGathering();
    connectPending();
    return true;
}

// Input is gathered while a recording is all that runs: a start, a playback and a
// server connecting want their answers at once. Only input in small pieces is
// worth it: larger ones wake the thread seldom already. And a server that sends
// large pieces may send one from the old source after saying that the stream
// moved; read late, it would be taken for input from where the stream is now.
void PulseAudioBackend::updateGathering() {
    const Stream* capture = m_capture.get();
    const bool recording = capture && capture->stream && !capture->stopping &&
                           !capture->failureReported && !capture->collecting &&
                           capture->smallPiecesInARow >= SmallPiecesToGather &&
                           pa_stream_get_state(capture->stream) == PA_STREAM_READY;
    m_loop->gatherWakeUps(recording && !m_playback);
}

// Connects the streams that wait for the server connection and, to record the
// output, for the first word about the server's defaults.
void PulseAudioBackend::connectPending() {
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return;
    for (Stream* stream : {m_capture.get(), m_playback.get()}) {
        if (!stream || stream->stream || stream->failureReported)
            continue;
        if (stream->capture.data && stream->source == CaptureSource::OutputMonitor &&
            (!m_view.known || (stream->gapSince && m_view.monitor == PA_INVALID_INDEX)))
            continue;
        if (!connectStream(*stream))
            reportFailure(*stream);
    }
}

// The stream's state callback says how it went.
bool PulseAudioBackend::connectStream(Stream& stream) {
    const bool capture = bool(stream.capture.data);
    std::string device;
    if (capture && stream.source == CaptureSource::OutputMonitor) {
        if (m_view.monitor == PA_INVALID_INDEX)
            return false;
        device = m_view.monitorName;
        stream.allowedSources = {m_view.monitor};
        stream.output = m_view.outputDescription;
    }
    pa_proplist* properties = pa_proplist_new();
    // Any role but "phone" leaves a Bluetooth headset in its music profile.
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
    if (capture) {
        pa_proplist_sets(properties, "media.category", "Capture");
        // PipeWire sums channels into a mono stream (a loud stereo sound clips);
        // asked for normalized mixing it averages them, as PulseAudio does.
        pa_proplist_sets(properties, "channelmix.normalize", "true");
    }
    stream.stream = pa_stream_new_with_proplist(m_context, capture ? "Recording" : "Playback",
                                                &stream.sampleSpec, nullptr, properties);
    pa_proplist_free(properties);
    if (!stream.stream)
        return false;
    pa_stream_set_state_callback(stream.stream, &PulseAudioBackend::onStreamState, &stream);

    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    if (capture) {
        stream.fragmentUsec = m_fragmentUsec;
        attr.fragsize = uint32_t(pa_usec_to_bytes(stream.fragmentUsec, &stream.sampleSpec));
        pa_stream_set_read_callback(stream.stream, &PulseAudioBackend::onRead, &stream);
        pa_stream_set_moved_callback(stream.stream, &PulseAudioBackend::onStreamMoved, &stream);
        return pa_stream_connect_record(stream.stream, device.empty() ? nullptr : device.c_str(),
                                        &attr, PA_STREAM_ADJUST_LATENCY) >= 0;
    }
    attr.tlength = uint32_t(pa_usec_to_bytes(PlaybackLatencyUsec, &stream.sampleSpec));
    pa_stream_set_write_callback(stream.stream, &PulseAudioBackend::onWrite, &stream);
    return pa_stream_connect_playback(stream.stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY,
                                      nullptr, nullptr) >= 0;
}

void PulseAudioBackend::closeStream(std::unique_ptr<Stream>& stream) {
    if (!stream)
        return;
    stream->stopping = true;
    if (stream->timeout) {
        pa_mainloop_api* api = m_loop->api();
        api->time_free(stream->timeout);
    }
    if (stream->drain) {
        pa_operation_cancel(stream->drain);
        pa_operation_unref(stream->drain);
    }
    if (pa_stream* s = stream->stream) {
        releaseStream(s);
    }
    if (stream.get() == m_capture.get()) {
        dropStandby();
        stopAwaitingServer();
    }
    stream.reset();
    updateGathering();
}

void PulseAudioBackend::reportFailure(Stream& stream) {
    if (stream.stopping || stream.failureReported)
        return;
    stream.failureReported = true;
    stream.backend->updateGathering();
    if (stream.capture.failed)
        stream.capture.failed();
    if (stream.playback.failed)
        stream.playback.failed();
}

void PulseAudioBackend::reportSourceGone(Stream& stream) {
    if (stream.stopping || stream.failureReported)
        return;
    stream.failureReported = true;
    stream.backend->updateGathering();
    // Nothing more of this stream may reach the recording.
    if (stream.stream)
        pa_stream_set_read_callback(stream.stream, nullptr, nullptr);
    if (stream.capture.sourceGone)
        stream.capture.sourceGone();
}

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
    stream.behindSince = 0;
    const ServerView& view = stream.backend->m_view;
    stream.output = stream.source == CaptureSource::OutputMonitor ? view.outputDescription
                                                                  : view.inputDescription;
    stream.backend->stopAwaitingServer();
    if (stream.capture.resumed)
        stream.capture.resumed(stream.gapFrom, stream.output, size_t(silence));
}

bool PulseAudioBackend::startCapture(const AudioFormat& format, CaptureSource source,
                                     CaptureCallbacks callbacks) {
    if (!callbacks.data || !ensureLoop())
        return false;
    if (m_program)
        m_program->stop();
    LoopLock lock(m_loop);
    // A missing output counts from now, not from an earlier recording.
    disarmOutputGrace();
    auto stream = std::make_unique<Stream>();
    stream->source = source;
    AudioFormat asked = format;
    if (source == CaptureSource::OutputMonitor && format.channels == 1) {
        asked.channels = 2;
        stream->capture = foldedToMono(std::move(callbacks), format.bits);
    } else {
        stream->capture = std::move(callbacks);
    }
    return startStream(asked, m_capture, std::move(stream));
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

// Keeps a paused stream on the monitor of every other real output while the output
// is recorded; the recorded one goes at the capture's own pace.
void PulseAudioBackend::refreshStandby() {
    const Stream* capture = m_capture.get();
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
        if (isPlaceholderOutput(*info) || info->monitor_source == PA_INVALID_INDEX ||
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
        attr.fragsize = uint32_t(pa_usec_to_bytes(StandbyFragmentUsec, &capture->sampleSpec));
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
    if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE)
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
    stream->behindSince = 0;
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

bool PulseAudioBackend::startProgramCapture(const AudioFormat& format, const ProgramChoice& program,
                                            CaptureCallbacks callbacks) {
    stopCapture();
    if (!m_program)
        m_program = std::make_unique<ProgramCapture>();
    m_program->setFragment(m_fragmentUsec);
    return m_program->start(format, program, std::move(callbacks));
}

std::vector<ProgramInfo> PulseAudioBackend::programs() {
    if (!m_program)
        m_program = std::make_unique<ProgramCapture>();
    return m_program->programs();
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

void PulseAudioBackend::stopCapture() {
    if (m_program)
        m_program->stop();
    if (!m_loop)
        return;
    collectHeld();
    // What reached this side before the stop belongs to the take.
    m_loop->catchUp();
    LoopLock lock(m_loop);
    closeStream(m_capture);
}

// With fragments larger than the device's own, the server may hold most of a
// fragment of input recorded before the stop. It is asked to hand it over in small
// pieces, and the stop waits for what it held when asked.
void PulseAudioBackend::collectHeld() {
    pa_usec_t limit = CollectSlackUsec;
    {
        LoopLock lock(m_loop);
        Stream* capture = m_capture.get();
        if (!capture || !capture->stream || capture->failureReported || capture->gapSince ||
            capture->fragmentUsec <= CaptureFragmentUsec ||
            pa_stream_get_state(capture->stream) != PA_STREAM_READY)
            return;
        pa_buffer_attr attr = *pa_stream_get_buffer_attr(capture->stream);
        attr.fragsize = uint32_t(pa_usec_to_bytes(CollectFragmentUsec, &capture->sampleSpec));
        forget(pa_stream_set_buffer_attr(capture->stream, &attr, nullptr, nullptr));
        forget(pa_stream_update_timing_info(capture->stream, &PulseAudioBackend::onHeldKnown,
                                            capture));
        capture->collecting = true;
        updateGathering();
        limit += capture->fragmentUsec;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(limit);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        LoopLock lock(m_loop);
        const Stream* capture = m_capture.get();
        if (!capture || !capture->stream || capture->failureReported || capture->gapSince ||
            collected(*capture))
            break;
    }
    LoopLock lock(m_loop);
    Stream* capture = m_capture.get();
    if (!capture)
        return;
    capture->collecting = false;
    std::vector<char> input = std::exchange(capture->collectedInput, {});
    const size_t frameBytes = pa_frame_size(&capture->sampleSpec);
    const size_t ahead = pa_usec_to_bytes(capture->aheadUsec.value_or(0), &capture->sampleSpec);
    const size_t kept = (input.size() - std::min(input.size(), ahead)) / frameBytes * frameBytes;
    if (kept > 0 && !capture->failureReported)
        capture->capture.data(input.data(), kept);
}

// What the server holds is what it wrote into the stream and we have not read.
void PulseAudioBackend::onHeldKnown(pa_stream* s, int success, void* data) {
    auto* stream = static_cast<Stream*>(data);
    const pa_timing_info* info = success ? pa_stream_get_timing_info(s) : nullptr;
    if (!info || info->read_index_corrupt || info->write_index_corrupt) {
        stream->collectUntil = stream->readBytes;
        return;
    }
    const int64_t held = std::max<int64_t>(0, info->write_index - info->read_index);
    if (!stream->aheadUsec)
        stream->aheadUsec = info->sink_usec;
    stream->collectUntil = stream->readBytes + uint64_t(held);
}

bool PulseAudioBackend::startPlayback(const AudioFormat& format, PlaybackCallbacks callbacks) {
    if (!callbacks.fill || !ensureLoop())
        return false;
    LoopLock lock(m_loop);
    auto stream = std::make_unique<Stream>();
    stream->playback = std::move(callbacks);
    return startStream(format, m_playback, std::move(stream));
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

void PulseAudioBackend::onStreamState(pa_stream* s, void* data) {
    auto* stream = static_cast<Stream*>(data);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) {
        if (stream->timeout) {
            pa_mainloop_api* api = stream->backend->m_loop->api();
            api->time_free(stream->timeout);
            stream->timeout = nullptr;
        }
        // A stream made again after a gap is no new start.
        if (stream->capture.started && !std::exchange(stream->up, true))
            stream->capture.started();
        stream->backend->updateGathering();
        if (stream == stream->backend->m_capture.get()) {
            // Changed while the stream came up.
            stream->backend->applyFragment(*stream);
            stream->backend->refreshStandby();
        }
    } else if (!PA_STREAM_IS_GOOD(state)) {
        // A server that is still there ended the stream: what it recorded is gone.
        const bool serverUp = pa_context_get_state(pa_stream_get_context(s)) == PA_CONTEXT_READY;
        Stream& ended = *stream;
        PulseAudioBackend* backend = stream->backend;
        if (serverUp && ended.source == CaptureSource::OutputMonitor && ended.up &&
            !ended.stopping && !ended.failureReported) {
            // Its output went with it: the take goes on with the output in its place.
            backend->openGap(ended, ended.output);
            backend->detachStream(ended);
            backend->refreshView();
        } else if (serverUp && ended.source == CaptureSource::OutputMonitor) {
            reportSourceGone(ended);
        } else {
            reportFailure(ended);
        }
    }
}

void PulseAudioBackend::onStartTimeout(pa_mainloop_api* api, pa_time_event* event, const timeval*,
                                       void* data) {
    auto* stream = static_cast<Stream*>(data);
    api->time_free(event);
    stream->timeout = nullptr;
    reportFailure(*stream);
}

// `readable` is all there is to read; counting it down rather than asking again
// saves library calls, each of which makes a system call, 50 times a second.
void PulseAudioBackend::onRead(pa_stream* s, size_t readable, void* data) {
    auto* stream = static_cast<Stream*>(data);
    if (stream->failureReported)
        return;
    const std::vector<uint32_t>& allowed = stream->allowedSources;
    const bool elsewhere =
        !allowed.empty() &&
        std::find(allowed.begin(), allowed.end(), pa_stream_get_device_index(s)) == allowed.end();
    if (stream->gapSince && !elsewhere && readable > 0)
        closeGap(*stream, readable);
    const bool inGap = stream->gapSince != 0;
    while (readable > 0) {
        const void* bytes = nullptr;
        size_t length = 0;
        if (pa_stream_peek(s, &bytes, &length) < 0 || length == 0)
            break;
        if (!bytes) {
            if (stream->capture.missing)
                stream->capture.missing(length);
        } else if (elsewhere) {
            // A source that is not the one chosen: keep the timeline with silence.
            stream->silence.assign(length, stream->silenceByte);
            stream->capture.data(stream->silence.data(), length);
        } else if (stream->collecting) {
            stream->collectedInput.insert(stream->collectedInput.end(),
                                          static_cast<const char*>(bytes),
                                          static_cast<const char*>(bytes) + length);
        } else {
            stream->capture.data(bytes, length);
        }
        if (length < stream->smallPieceBytes) {
            if (++stream->smallPiecesInARow == SmallPiecesToGather)
                stream->backend->updateGathering();
        } else if (std::exchange(stream->smallPiecesInARow, 0) >= SmallPiecesToGather) {
            stream->backend->updateGathering();
        }
        stream->windowBytes += length;
        stream->readBytes += length;
        if (inGap)
            stream->gapBytes += length;
        pa_stream_drop(s);
        readable -= std::min(readable, length);
    }
    if (stream->collecting && !std::exchange(stream->inputSinceAsked, true)) {
        // PulseAudio keeps back up to a fragment of what an output rendered until
        // the output's next period, and hands it over then: what the server holds
        // is asked again once that has begun.
        stream->collectUntil.reset();
        forget(pa_stream_update_timing_info(s, &PulseAudioBackend::onHeldKnown, stream));
    }
    if (!inGap)
        checkShortfall(*stream, pa_rtclock_now());
}

bool PulseAudioBackend::collected(const Stream& stream) {
    return stream.inputSinceAsked && stream.collectUntil &&
           stream.readBytes >= *stream.collectUntil;
}

// Held against the clock once all that was readable has been read, so a late
// wake-up of this thread is not taken for lost input.
void PulseAudioBackend::checkShortfall(Stream& stream, pa_usec_t now) {
    if (stream.windowStart == 0) {
        // The first input may come late after the start; the timeline begins with it.
        stream.windowStart = now;
        stream.windowBytes = 0;
        return;
    }
    const size_t frameBytes = pa_frame_size(&stream.sampleSpec);
    const uint64_t due = pa_usec_to_bytes(now - stream.windowStart, &stream.sampleSpec);
    // The server may hold up to a fragment besides.
    const uint64_t slack =
        pa_usec_to_bytes(ShortfallUsec + stream.fragmentUsec, &stream.sampleSpec);
    if (due > stream.windowBytes + slack) {
        // A server that was held up may still hand over what it kept meanwhile: lost
        // is what is still missing a moment later.
        if (stream.behindSince == 0)
            stream.behindSince = now;
        if (now - stream.behindSince < CatchUpUsec)
            return;
        const uint64_t lost = (due - stream.windowBytes) / frameBytes * frameBytes;
        if (stream.capture.missing)
            stream.capture.missing(size_t(lost));
    } else if (now - stream.windowStart < ShortfallWindowUsec) {
        stream.behindSince = 0;
        return;
    }
    stream.windowStart = now;
    stream.windowBytes = 0;
    stream.behindSince = 0;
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
