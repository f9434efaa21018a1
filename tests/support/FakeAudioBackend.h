#pragma once

#include "platform/mci/AudioBackend.h"
#include "platform/pulse/ProgramMix.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mci {

// A sound server in the test's hands: nothing moves until the test delivers
// captured frames or pulls played bytes, and callbacks run on the caller's thread.
// The backends it hands out share it; the latest started stream of each kind is
// the active one.
class FakeSoundServer : public std::enable_shared_from_this<FakeSoundServer> {
public:
    AudioBackendFactory factory();

    // When false, starting a stream fails as with no server.
    void setAvailable(bool available);
    // When true, a capture stream asked for neither comes up nor fails until
    // answerStart(), as with a server that is slow or hung.
    void holdStarts(bool hold);
    // Answers the capture start being held: the stream comes up, or it fails.
    void answerStart(bool up);
    bool startHeld() const { return m_heldStart; }
    // The server goes away: active streams report failure and new ones fail.
    void crash();
    // The output that the active capture records goes away and nothing replaces it.
    void loseOutput();
    // What the active capture recorded went away (`gone`, or the server when empty)
    // and it goes on with `now` after `frames` of silence; the signal skips them.
    void resume(const std::string& gone, const std::string& now, size_t frames);
    // The fragment last asked for by any device (0: the device's own choice).
    std::chrono::milliseconds captureFragment() const { return m_fragment; }
    // What the server calls each source; empty names are not known.
    void setSourceDescription(CaptureSource source, std::string description);

    bool capturing() const;
    bool playing() const;
    std::optional<AudioFormat> captureFormat() const;
    std::optional<AudioFormat> playbackFormat() const;
    std::optional<CaptureSource> captureSource() const;

    // Delivers the next `frames` frames of the deterministic signal to the active
    // capture stream (in chunks of at most `chunkFrames`) and returns the bytes
    // delivered; empty when nothing captures.
    std::vector<char> capture(size_t frames, size_t chunkFrames = 4096);
    // A hole of `frames` in the input: the server tells the stream they are
    // missing, and the signal goes on after them.
    void hole(size_t frames);
    // Delivers these bytes to the active capture stream as they are.
    void deliver(const std::vector<char>& bytes);
    // Recording a call: each side's peak level (0..1) since the last report, and
    // the microphone going away or coming back, as the real mix reports them.
    void sides(float computer, float microphone);
    void microphoneGone(const std::string& name);
    void microphoneFound(const std::string& name);

    // Pulls up to `bytes` from the active playback stream; when the source runs
    // dry the stream finishes. Returns the bytes pulled.
    size_t play(size_t bytes);
    const std::vector<char>& played() const { return m_played; }
    void clearPlayed() { m_played.clear(); }

    // Programs playing: a stream of a program starts, plays these bytes in the
    // capture's format, ends; the program quits (its streams end). While one of
    // them is recorded, the fake's clock drives the silence between its streams.
    int startProgramStream(std::string name, std::string binary, std::string iconName = {});
    void programPlays(int stream, const std::vector<char>& bytes);
    void endProgramStream(int stream);
    void quitProgram(const std::string& name);
    // Time passes on the fake's clock.
    void advanceClock(uint64_t usec);
    uint64_t clockUsec() const { return m_clockUsec; }
    // The chosen program while one is recorded.
    std::optional<std::string> capturedProgram() const;

    // The signal: frame `frame` of channel `channel` in the given format.
    static void signal(const AudioFormat& format, uint64_t firstFrame, size_t frames, char* out);

private:
    friend class FakeAudioBackend;
    struct Stream {
        const void* owner = nullptr;
        AudioFormat format;
        CaptureSource source = CaptureSource::DefaultInput;
        CaptureCallbacks capture;
        PlaybackCallbacks playback;
    };

    bool startCapture(const void* owner, const AudioFormat& format, CaptureSource source,
                      CaptureCallbacks callbacks);
    bool startProgramCapture(const void* owner, const AudioFormat& format,
                             const ProgramChoice& program, CaptureCallbacks callbacks);
    std::vector<ProgramInfo> programs() const;
    void joinProgramStreams();
    void reportProgramStreams();
    std::string sourceDescription(CaptureSource source) const;
    bool startPlayback(const void* owner, const AudioFormat& format, PlaybackCallbacks callbacks);
    void stopCapture(const void* owner);
    void stopPlayback(const void* owner);

    bool m_available = true;
    std::chrono::milliseconds m_fragment{0};
    std::string m_monitorDescription = "Monitor of Fake Output";
    std::string m_inputDescription = "Fake Input";
    bool m_holdStarts = false;
    bool m_heldStart = false;
    std::optional<Stream> m_capture;
    std::optional<Stream> m_playback;
    uint64_t m_nextFrame = 0;
    std::vector<char> m_played;

    struct ProgramStream {
        std::string name;
        std::string binary;
        std::string iconName;
    };
    struct ProgramCaptureState {
        const void* owner = nullptr;
        ProgramChoice program;
        AudioFormat format;
        CaptureCallbacks callbacks;
        std::unique_ptr<ProgramMix> mix;
        std::map<int, ProgramMix::Member> members; // by program stream
    };
    std::map<int, ProgramStream> m_programStreams;
    int m_nextProgramStream = 1;
    std::unique_ptr<ProgramCaptureState> m_programCapture;
    uint64_t m_clockUsec = 1'000'000;
};

} // namespace mci
