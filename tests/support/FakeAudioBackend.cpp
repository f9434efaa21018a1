/*
 * Stands in for a sound server that a test drives by hand. Each FakeAudioBackend forwards its
 * calls to one shared FakeSoundServer and passes itself as the owner, so stopping only ends
 * streams that the same backend started. The test then feeds captured frames, pulls played bytes,
 * runs program streams and injects faults, and every callback runs synchronously inside those
 * calls. The server holds at most one plain capture, one program capture and one playback;
 * starting either kind of capture discards the other kind.
 */
#include "FakeAudioBackend.h"

#include <algorithm>
#include <utility>

namespace mci {

// Owns nothing but a shared reference to the server; every call is forwarded to it with this
// backend as owner.
class FakeAudioBackend : public AudioBackend {
public:
    explicit FakeAudioBackend(std::shared_ptr<FakeSoundServer> server)
        : m_server(std::move(server)) {}
    // Stops both kinds so that a destroyed device leaves none of its streams active; the owner
    // check means another device's newer streams survive.
    ~FakeAudioBackend() override {
        m_server->stopCapture(this);
        m_server->stopPlayback(this);
    }

    void setCaptureFragment(std::chrono::milliseconds fragment) override {
        // The fragment is kept on the shared server, so the last device that asks sets what the
        // test reads.
        m_server->m_fragment = fragment;
    }
    bool startCapture(const AudioFormat& format, CaptureSource source,
                      CaptureCallbacks callbacks) override {
        return m_server->startCapture(this, format, source, std::move(callbacks));
    }
    std::string sourceDescription(CaptureSource source) override {
        return m_server->sourceDescription(source);
    }
    bool startProgramCapture(const AudioFormat& format, const ProgramChoice& program,
                             CaptureCallbacks callbacks) override {
        return m_server->startProgramCapture(this, format, program, std::move(callbacks));
    }
    std::vector<ProgramInfo> programs() override { return m_server->programs(); }
    void stopCapture() override { m_server->stopCapture(this); }
    bool startPlayback(const AudioFormat& format, PlaybackCallbacks callbacks) override {
        return m_server->startPlayback(this, format, std::move(callbacks));
    }
    void stopPlayback() override { m_server->stopPlayback(this); }

private:
    std::shared_ptr<FakeSoundServer> m_server;
};

// Each backend holds the server alive through its own shared pointer; shared_from_this requires
// the server itself to be owned by a shared_ptr.
AudioBackendFactory FakeSoundServer::factory() {
    std::shared_ptr<FakeSoundServer> self = shared_from_this();
    return [self] { return std::make_unique<FakeAudioBackend>(self); };
}

void FakeSoundServer::setAvailable(bool available) {
    m_available = available;
}

void FakeSoundServer::holdStarts(bool hold) {
    m_holdStarts = hold;
}

// Does nothing unless a start is held and the capture still exists. On failure the capture is
// removed before failed() runs, so the callback already sees the server as not capturing.
void FakeSoundServer::answerStart(bool up) {
    if (!m_heldStart || !m_capture)
        return;
    m_heldStart = false;
    if (up) {
        if (m_capture->capture.started)
            m_capture->capture.started();
        return;
    }
    std::optional<Stream> failed = std::exchange(m_capture, std::nullopt);
    if (failed->capture.failed)
        failed->capture.failed();
}

// Every stream is detached before any callback runs, so a callback that queries sees an empty
// server. Since m_available is already false, a restart attempted from a callback fails.
void FakeSoundServer::crash() {
    m_available = false;
    m_heldStart = false;
    if (std::unique_ptr<ProgramCaptureState> program = std::move(m_programCapture))
        program->callbacks.failed();
    std::optional<Stream> capture = std::exchange(m_capture, std::nullopt);
    std::optional<Stream> playback = std::exchange(m_playback, std::nullopt);
    if (capture && capture->capture.failed)
        capture->capture.failed();
    if (playback && playback->playback.failed)
        playback->playback.failed();
}

// Only a plain capture is ended here; a program capture is not touched.
void FakeSoundServer::loseOutput() {
    m_heldStart = false;
    std::optional<Stream> capture = std::exchange(m_capture, std::nullopt);
    if (capture && capture->capture.sourceGone)
        capture->capture.sourceGone();
}

void FakeSoundServer::setSourceDescription(CaptureSource source, std::string description) {
    (source == CaptureSource::OutputMonitor ? m_monitorDescription : m_inputDescription) =
        std::move(description);
}

// An unavailable server reports an empty description, which the header treats as an unknown name.
std::string FakeSoundServer::sourceDescription(CaptureSource source) const {
    if (!m_available)
        return {};
    return source == CaptureSource::OutputMonitor ? m_monitorDescription : m_inputDescription;
}

// The program capture wins the check, although the two kinds never coexist because each start
// resets the other.
std::optional<CaptureSource> FakeSoundServer::captureSource() const {
    if (m_programCapture)
        return CaptureSource::Program;
    return m_capture ? std::optional(m_capture->source) : std::nullopt;
}

bool FakeSoundServer::capturing() const {
    return m_capture.has_value() || m_programCapture;
}

std::optional<std::string> FakeSoundServer::capturedProgram() const {
    return m_programCapture ? std::optional(m_programCapture->program.name) : std::nullopt;
}

// The plain capture is dropped without calling its callbacks. The mix's data callback reaches the
// callbacks through the raw state pointer, which stays valid while m_programCapture owns it.
// started() runs before existing streams join, so the first stream count is reported after it.
bool FakeSoundServer::startProgramCapture(const void* owner, const AudioFormat& format,
                                          const ProgramChoice& program,
                                          CaptureCallbacks callbacks) {
    if (!m_available)
        return false;
    m_capture.reset();
    auto state = std::make_unique<ProgramCaptureState>();
    state->owner = owner;
    state->program = program;
    state->format = format;
    state->callbacks = std::move(callbacks);
    state->mix = std::make_unique<ProgramMix>(
        format, m_clockUsec, [state = state.get()](const void* data, size_t bytes) {
            state->callbacks.data(data, bytes);
        });
    m_programCapture = std::move(state);
    if (m_programCapture->callbacks.started)
        m_programCapture->callbacks.started();
    joinProgramStreams();
    return true;
}

// Only matching streams that are not already members join. The count is reported after every pass,
// even when it is unchanged.
void FakeSoundServer::joinProgramStreams() {
    if (!m_programCapture)
        return;
    for (const auto& [id, stream] : m_programStreams) {
        if (!m_programCapture->members.contains(id) &&
            programMatches(m_programCapture->program, stream.name, stream.binary))
            m_programCapture->members.emplace(id, m_programCapture->mix->join());
    }
    reportProgramStreams();
}

void FakeSoundServer::reportProgramStreams() {
    if (m_programCapture && m_programCapture->callbacks.programStreams)
        m_programCapture->callbacks.programStreams(int(m_programCapture->members.size()));
}

// Streams are grouped by name and binary in order of first stream id. For example, two streams of
// one program plus one of another yield two entries with counts 2 and 1.
std::vector<ProgramInfo> FakeSoundServer::programs() const {
    std::vector<ProgramInfo> list;
    if (!m_available)
        return list;
    for (const auto& [id, stream] : m_programStreams) {
        auto same = std::find_if(list.begin(), list.end(), [&](const ProgramInfo& p) {
            return p.name == stream.name && p.binary == stream.binary;
        });
        if (same == list.end())
            same = list.insert(list.end(), {stream.name, stream.binary, stream.iconName, 0});
        ++same->streams;
    }
    return list;
}

// Ids start at 1 and only increase, so an ended stream's id is never reused. A new stream joins a
// running program capture at once if it matches.
int FakeSoundServer::startProgramStream(std::string name, std::string binary,
                                        std::string iconName) {
    const int id = m_nextProgramStream++;
    m_programStreams.emplace(
        id, ProgramStream{std::move(name), std::move(binary), std::move(iconName)});
    joinProgramStreams();
    return id;
}

// Bytes from a stream that is not a member of the capture are dropped; member bytes are stamped
// with the current fake clock.
void FakeSoundServer::programPlays(int stream, const std::vector<char>& bytes) {
    if (!m_programCapture)
        return;
    const auto member = m_programCapture->members.find(stream);
    if (member != m_programCapture->members.end())
        m_programCapture->mix->add(member->second, bytes.data(), bytes.size(), m_clockUsec);
}

// The stream is forgotten even when nothing captures. A member leaves the mix first, and the new
// count is reported afterwards.
void FakeSoundServer::endProgramStream(int stream) {
    m_programStreams.erase(stream);
    if (!m_programCapture)
        return;
    const auto member = m_programCapture->members.find(stream);
    if (member == m_programCapture->members.end())
        return;
    m_programCapture->mix->leave(member->second);
    m_programCapture->members.erase(member);
    reportProgramStreams();
}

// Ids are collected first because endProgramStream erases from the map being walked. programQuit
// fires only when the chosen program's name matches, with binaries left empty.
void FakeSoundServer::quitProgram(const std::string& name) {
    std::vector<int> ending;
    for (const auto& [id, stream] : m_programStreams) {
        if (stream.name == name)
            ending.push_back(id);
    }
    for (int id : ending)
        endProgramStream(id);
    if (m_programCapture && programMatches({m_programCapture->program.name, {}}, name, {}) &&
        m_programCapture->callbacks.programQuit)
        m_programCapture->callbacks.programQuit();
}

// Ticking the mix with the new time lets it account for silence between streams.
void FakeSoundServer::advanceClock(uint64_t usec) {
    m_clockUsec += usec;
    if (m_programCapture)
        m_programCapture->mix->tick(m_clockUsec);
}
bool FakeSoundServer::playing() const {
    return m_playback.has_value();
}

std::optional<AudioFormat> FakeSoundServer::captureFormat() const {
    if (m_programCapture)
        return m_programCapture->format;
    return m_capture ? std::optional(m_capture->format) : std::nullopt;
}

std::optional<AudioFormat> FakeSoundServer::playbackFormat() const {
    return m_playback ? std::optional(m_playback->format) : std::nullopt;
}

// 8-bit samples are (frame*7 + channel*61) mod 256, so frame 2 of channel 1 gives 75. Any other
// bit depth is written as 16-bit little-endian (frame*97 + channel*4099) truncated to 16 bits, so
// frame 1 of channel 0 gives the bytes 97 and 0.
void FakeSoundServer::signal(const AudioFormat& format, uint64_t firstFrame, size_t frames,
                             char* out) {
    for (size_t i = 0; i < frames; ++i) {
        const uint64_t frame = firstFrame + i;
        for (int c = 0; c < format.channels; ++c) {
            if (format.bits == 8) {
                *out++ = char((frame * 7 + uint64_t(c) * 61) & 0xff);
            } else {
                const uint16_t v = uint16_t(frame * 97 + uint64_t(c) * 4099);
                *out++ = char(v & 0xff);
                *out++ = char(v >> 8);
            }
        }
    }
}

// Advancing m_nextFrame keeps the signal after the hole aligned as if the frames had passed. The
// count is reported in bytes, as frames times frameBytes.
void FakeSoundServer::hole(size_t frames) {
    if (!m_capture || m_heldStart)
        return;
    m_nextFrame += frames;
    if (m_capture->capture.missing)
        m_capture->capture.missing(frames * size_t(m_capture->format.frameBytes()));
}

// Like hole(), the skipped frames move the signal on and are reported to the stream in bytes.
void FakeSoundServer::resume(const std::string& gone, const std::string& now, size_t frames) {
    if (!m_capture || m_heldStart)
        return;
    m_nextFrame += frames;
    if (m_capture->capture.resumed)
        m_capture->capture.resumed(gone, now, frames * size_t(m_capture->format.frameBytes()));
}

// Raw bytes do not advance m_nextFrame, and an empty vector is never passed on.
void FakeSoundServer::deliver(const std::vector<char>& bytes) {
    if (m_capture && !m_heldStart && !bytes.empty())
        m_capture->capture.data(bytes.data(), bytes.size());
}

void FakeSoundServer::sides(float computer, float microphone) {
    if (m_capture && !m_heldStart && m_capture->capture.sideLevels)
        m_capture->capture.sideLevels(computer, microphone);
}

void FakeSoundServer::microphoneGone(const std::string& name) {
    if (m_capture && m_capture->capture.microphoneGone)
        m_capture->capture.microphoneGone(name);
}

void FakeSoundServer::microphoneFound(const std::string& name) {
    if (m_capture && m_capture->capture.microphoneFound)
        m_capture->capture.microphoneFound(name);
}

// A chunk size of 0 is raised to 1. The loop rechecks m_capture and re-reads its format each chunk
// because a data callback may stop the capture. For example, 10000 frames with chunks of 4096
// arrive as 4096, 4096 and 1808.
std::vector<char> FakeSoundServer::capture(size_t frames, size_t chunkFrames) {
    std::vector<char> delivered;
    if (m_heldStart)
        return delivered;
    chunkFrames = std::max<size_t>(chunkFrames, 1);
    while (frames > 0 && m_capture) {
        const AudioFormat format = m_capture->format;
        const size_t n = std::min(frames, chunkFrames);
        std::vector<char> chunk(n * size_t(format.frameBytes()));
        signal(format, m_nextFrame, n, chunk.data());
        m_nextFrame += n;
        frames -= n;
        m_capture->capture.data(chunk.data(), chunk.size());
        delivered.insert(delivered.end(), chunk.begin(), chunk.end());
    }
    return delivered;
}

// A short fill means the source ran dry. The stream is detached before finished() runs, so that
// callback can start a new playback.
size_t FakeSoundServer::play(size_t bytes) {
    if (!m_playback)
        return 0;
    std::vector<char> chunk(bytes);
    const size_t got = m_playback->playback.fill(chunk.data(), bytes);
    m_played.insert(m_played.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(got));
    if (got < bytes) {
        std::optional<Stream> finished = std::exchange(m_playback, std::nullopt);
        finished->playback.finished();
    }
    return got;
}

// A previous capture is replaced without its callbacks running. Whether this start is held is
// fixed by holdStarts at the moment of the call.
bool FakeSoundServer::startCapture(const void* owner, const AudioFormat& format,
                                   CaptureSource source, CaptureCallbacks callbacks) {
    if (!m_available)
        return false;
    m_programCapture.reset();
    m_capture = Stream{owner, format, source, std::move(callbacks), {}};
    m_heldStart = m_holdStarts;
    if (!m_heldStart && m_capture->capture.started)
        m_capture->capture.started();
    return true;
}

bool FakeSoundServer::startPlayback(const void* owner, const AudioFormat& format,
                                    PlaybackCallbacks callbacks) {
    if (!m_available)
        return false;
    // The source field is never read for playback streams.
    m_playback = Stream{owner, format, CaptureSource::DefaultInput, {}, std::move(callbacks)};
    return true;
}

// The owner check means a device stopping late cannot end a stream that another device started
// since. A program capture's mix is finished at the current clock before it is dropped.
void FakeSoundServer::stopCapture(const void* owner) {
    if (m_programCapture && m_programCapture->owner == owner) {
        std::unique_ptr<ProgramCaptureState> program = std::move(m_programCapture);
        program->mix->finish(m_clockUsec);
    }
    if (m_capture && m_capture->owner == owner) {
        m_capture.reset();
        m_heldStart = false;
    }
}

void FakeSoundServer::stopPlayback(const void* owner) {
    if (m_playback && m_playback->owner == owner)
        m_playback.reset();
}

} // namespace mci
