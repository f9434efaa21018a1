#include "platform/pulse/PulseAudioBackend.h"

#include <algorithm>
#include <memory>
#include <pulse/rtclock.h>
#include <utility>
#include <vector>

namespace mci::pulse {

namespace {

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

} // namespace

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
    if (m_call)
        m_call->setFragment(captureFragment());
    if (!m_loop)
        return;
    LoopLock lock(m_loop);
    if (m_capture)
        applyFragment(*m_capture);
}

pa_usec_t PulseAudioBackend::captureFragment() const {
    return m_call ? std::min<pa_usec_t>(m_fragmentUsec, CallFragmentUsec) : m_fragmentUsec.load();
}

void PulseAudioBackend::applyFragment(Stream& stream) {
    if (!stream.stream || stream.stopping || stream.fragmentUsec == captureFragment() ||
        pa_stream_get_state(stream.stream) != PA_STREAM_READY)
        return;
    pa_buffer_attr attr = *pa_stream_get_buffer_attr(stream.stream);
    attr.fragsize = uint32_t(pa_usec_to_bytes(captureFragment(), &stream.sampleSpec));
    forget(pa_stream_set_buffer_attr(stream.stream, &attr, nullptr, nullptr));
    // Input held against the clock starts afresh at the new pace.
    stream.fragmentUsec = captureFragment();
    stream.windowStart = 0;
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
    // A new stream counts from zero on the server.
    stream.readShift = -int64_t(stream.readBytes);
    stream.counted.reset();
    stream.countAsked = false;
    stream.lastReadAt = 0;
    stream.longestPause = 0;
    stream.owedAt.reset();
    stream.owedBytes = 0;

    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    if (capture) {
        stream.fragmentUsec = captureFragment();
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

bool PulseAudioBackend::startCapture(const AudioFormat& format, CaptureSource source,
                                     CaptureCallbacks callbacks) {
    if (!callbacks.data || !ensureLoop())
        return false;
    if (m_program)
        m_program->stop();
    if (source == CaptureSource::Call) {
        stopCapture();
        m_call = std::make_unique<CallCapture>(
            format, std::min<pa_usec_t>(m_fragmentUsec, CallFragmentUsec), std::move(callbacks));
        if (!startCapture(format, CaptureSource::OutputMonitor, m_call->computerSide())) {
            m_call.reset();
            return false;
        }
        // Without a microphone the call goes on with the computer's side.
        m_call->startMicrophone();
        return true;
    }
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
    return source == CaptureSource::OutputMonitor || source == CaptureSource::Call
               ? m_view.monitorDescription
               : m_view.inputDescription;
}

std::string PulseAudioBackend::microphoneDescription() {
    if (m_call)
        return m_call->microphoneDescription();
    return sourceDescription(CaptureSource::DefaultInput);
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

void PulseAudioBackend::stopCapture() {
    if (m_program)
        m_program->stop();
    if (!m_loop)
        return;
    collectHeld();
    // What reached this side before the stop belongs to the take.
    m_loop->catchUp();
    // The microphone's input up to where the output's ended, then no more.
    if (m_call) {
        m_call->collectMicrophone();
        m_call->stopMicrophone();
    }
    {
        LoopLock lock(m_loop);
        closeStream(m_capture);
    }
    if (m_call) {
        m_call->finish();
        m_call.reset();
    }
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
    if (stream->failureReported || stream->collectedAll)
        return;
    const pa_usec_t arrived = pa_rtclock_now();
    if (stream->lastReadAt && arrived - stream->lastReadAt > stream->longestPause) {
        stream->longestPause = arrived - stream->lastReadAt;
        stream->pauseEndedAt = arrived;
    }
    stream->lastReadAt = arrived;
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
        } else if (stream->owedAt && stream->readBytes + length >= *stream->owedAt) {
            const size_t before =
                size_t(*stream->owedAt - std::min(*stream->owedAt, stream->readBytes));
            pass(*stream, static_cast<const char*>(bytes), before);
            passSilence(*stream, size_t(std::exchange(stream->owedBytes, 0)));
            stream->owedAt.reset();
            pass(*stream, static_cast<const char*>(bytes) + before, length - before);
        } else {
            pass(*stream, static_cast<const char*>(bytes), length);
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
        noteArrival(*stream, s, pa_rtclock_now());
}

void PulseAudioBackend::pass(Stream& stream, const char* bytes, size_t length) {
    if (length == 0)
        return;
    if (stream.collecting)
        stream.collectedInput.insert(stream.collectedInput.end(), bytes, bytes + length);
    else
        stream.capture.data(bytes, length);
}

// A dropout: counted as one, where it belongs among what was collected.
void PulseAudioBackend::passSilence(Stream& stream, size_t length) {
    if (length == 0)
        return;
    if (stream.collecting)
        stream.collectedInput.insert(stream.collectedInput.end(), length, stream.silenceByte);
    else if (stream.capture.missing)
        stream.capture.missing(length);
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

} // namespace mci::pulse

namespace mci {

std::unique_ptr<AudioBackend> createPulseAudioBackend() {
    return std::make_unique<pulse::PulseAudioBackend>();
}

} // namespace mci
