#include "FakeAudioBackend.h"

#include <algorithm>
#include <utility>

namespace mci {

class FakeAudioBackend : public AudioBackend {
public:
    explicit FakeAudioBackend(std::shared_ptr<FakeSoundServer> server)
        : m_server(std::move(server)) {}
    ~FakeAudioBackend() override {
        m_server->stopCapture(this);
        m_server->stopPlayback(this);
    }

    bool startCapture(const AudioFormat& format, CaptureSource source,
                      CaptureCallbacks callbacks) override {
        return m_server->startCapture(this, format, source, std::move(callbacks));
    }
    std::string sourceDescription(CaptureSource source) override {
        return m_server->sourceDescription(source);
    }
    void stopCapture() override { m_server->stopCapture(this); }
    bool startPlayback(const AudioFormat& format, PlaybackCallbacks callbacks) override {
        return m_server->startPlayback(this, format, std::move(callbacks));
    }
    void stopPlayback() override { m_server->stopPlayback(this); }

private:
    std::shared_ptr<FakeSoundServer> m_server;
};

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

void FakeSoundServer::crash() {
    m_available = false;
    m_heldStart = false;
    std::optional<Stream> capture = std::exchange(m_capture, std::nullopt);
    std::optional<Stream> playback = std::exchange(m_playback, std::nullopt);
    if (capture && capture->capture.failed)
        capture->capture.failed();
    if (playback && playback->playback.failed)
        playback->playback.failed();
}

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

std::string FakeSoundServer::sourceDescription(CaptureSource source) const {
    if (!m_available)
        return {};
    return source == CaptureSource::OutputMonitor ? m_monitorDescription : m_inputDescription;
}

std::optional<CaptureSource> FakeSoundServer::captureSource() const {
    return m_capture ? std::optional(m_capture->source) : std::nullopt;
}

bool FakeSoundServer::capturing() const {
    return m_capture.has_value();
}
bool FakeSoundServer::playing() const {
    return m_playback.has_value();
}

std::optional<AudioFormat> FakeSoundServer::captureFormat() const {
    return m_capture ? std::optional(m_capture->format) : std::nullopt;
}

std::optional<AudioFormat> FakeSoundServer::playbackFormat() const {
    return m_playback ? std::optional(m_playback->format) : std::nullopt;
}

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

void FakeSoundServer::hole(size_t frames) {
    if (!m_capture || m_heldStart)
        return;
    m_nextFrame += frames;
    if (m_capture->capture.missing)
        m_capture->capture.missing(frames * size_t(m_capture->format.frameBytes()));
}

void FakeSoundServer::resume(const std::string& gone, const std::string& now, size_t frames) {
    if (!m_capture || m_heldStart)
        return;
    m_nextFrame += frames;
    if (m_capture->capture.resumed)
        m_capture->capture.resumed(gone, now, frames * size_t(m_capture->format.frameBytes()));
}

void FakeSoundServer::deliver(const std::vector<char>& bytes) {
    if (m_capture && !m_heldStart && !bytes.empty())
        m_capture->capture.data(bytes.data(), bytes.size());
}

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

bool FakeSoundServer::startCapture(const void* owner, const AudioFormat& format,
                                   CaptureSource source, CaptureCallbacks callbacks) {
    if (!m_available)
        return false;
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
    m_playback = Stream{owner, format, CaptureSource::DefaultInput, {}, std::move(callbacks)};
    return true;
}

void FakeSoundServer::stopCapture(const void* owner) {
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
