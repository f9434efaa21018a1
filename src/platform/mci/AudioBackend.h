#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mci {

// Linear PCM: 8-bit unsigned or 16-bit signed little-endian, interleaved.
struct AudioFormat {
    int rate = 11025;
    int channels = 1;
    int bits = 8;

    int frameBytes() const { return channels * bits / 8; }
    int64_t bytesPerSecond() const { return int64_t(rate) * frameBytes(); }
    bool operator==(const AudioFormat&) const = default;
};

// What a capture records: the server's default input, or the monitor of its
// default output (what the computer plays), which the capture follows when the
// default output changes; or a call: that monitor and the default input, which is
// followed too, mixed on one timeline.
enum class CaptureSource { DefaultInput, OutputMonitor, Program, Call };

// A program playing now, as the server names it; one entry per program, however
// many streams it plays.
struct ProgramInfo {
    std::string name;     // application.name, or the binary when it has none
    std::string binary;   // application.process.binary
    std::string iconName; // application.icon_name; may be empty
    int streams = 0;
    bool operator==(const ProgramInfo&) const = default;
};

// One program as the list of programs names it. A stream is of this program when
// its name and its binary are both the chosen ones (in any case); a choice without
// a binary names every binary under that name.
struct ProgramChoice {
    std::string name;
    std::string binary;
    bool operator==(const ProgramChoice&) const = default;
};

// Whether the program the server names `name` (application.name, or the binary
// when it has none) and `binary` is the chosen one.
bool programMatches(const ProgramChoice& chosen, const std::string& name,
                    const std::string& binary);

// Callbacks run on the backend's own thread.
struct CaptureCallbacks {
    std::function<void(const void* data, size_t bytes)> data;
    // The server did not deliver `bytes` of the input here: a hole in the stream, or
    // fewer frames than the time that passed. The timeline goes on after them.
    std::function<void(size_t bytes)> missing;
    std::function<void()> started; // the stream is up; data may follow
    // The stream did not come up, or went away: a server that goes away while
    // recording is waited for a minute first (resumed() when it comes back).
    std::function<void()> failed;
    // The output being recorded went away and no other output replaced it. The
    // stream has ended; failed() is not called as well.
    std::function<void()> sourceGone;
    // Recording one program: how many of its streams are recorded now, whenever
    // that changes, and each time the program quits (the recording goes on).
    std::function<void(int streams)> programStreams;
    std::function<void()> programQuit;
    // What was recorded went away (the output `gone`, or the whole server when
    // `gone` is empty): the capture waits for it, or for another output, and
    // resumed() follows when input comes again.
    std::function<void(const std::string& gone)> interrupted;
    // What was recorded went away (the output `gone`, or the whole server when
    // `gone` is empty) and the capture goes on with the output `now`: `silence`
    // bytes stand for the time in between and come before the next data.
    std::function<void(const std::string& gone, const std::string& now, size_t silence)> resumed;
    // Recording a call: the loudest sample of each side (0..1) since the last
    // report; the microphone `microphone` went away (its side is silence from
    // then), or a microphone came again and is recorded.
    std::function<void(float computer, float microphone)> sideLevels;
    std::function<void(const std::string& microphone)> microphoneGone;
    std::function<void(const std::string& microphone)> microphoneFound;
};

struct PlaybackCallbacks {
    // Fills up to `bytes`; returning less than asked means the source is exhausted.
    std::function<size_t(void* data, size_t bytes)> fill;
    std::function<void()> finished; // everything handed over has been played
    std::function<void()> failed;
};

// One device's connection to the sound server: at most one capture and one
// playback stream at a time. Starting never waits for the server: it returns false
// only when it cannot even ask; whether the stream comes up is told later through
// started() or failed(). After stopCapture()/stopPlayback() return, no callback of
// that stream runs any more.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    // Starts capturing; false when it cannot even ask the server.
    virtual bool startCapture(const AudioFormat& format, CaptureSource source,
                              CaptureCallbacks callbacks) = 0;
    virtual void stopCapture() = 0;

    // How much input the server gathers before it hands it over, for the capture
    // under way and the next ones: more means fewer wake-ups and more held in the
    // server when the program is killed (a stop collects it). Zero restores the
    // backend's own choice.
    virtual void setCaptureFragment(std::chrono::milliseconds fragment) { (void)fragment; }

    // The server's human name of what a capture of `source` records now ("Monitor
    // of Built-in Audio Analog Stereo"); empty while it is not known. Never waits
    // for the server.
    virtual std::string sourceDescription(CaptureSource source) = 0;
    // Recording a call: the microphone recorded now; otherwise the default input.
    virtual std::string microphoneDescription() {
        return sourceDescription(CaptureSource::DefaultInput);
    }

    // Captures every stream of one program and nothing else, mixed, with silence
    // while it plays nothing; streams it starts later join. `program` is matched
    // as programMatches() does. False when it cannot even ask the server.
    virtual bool startProgramCapture(const AudioFormat& format, const ProgramChoice& program,
                                     CaptureCallbacks callbacks) = 0;
    // The programs playing now. Waits for the server's first answer only, and not
    // for long.
    virtual std::vector<ProgramInfo> programs() = 0;

    // Starts playing to the default output.
    virtual bool startPlayback(const AudioFormat& format, PlaybackCallbacks callbacks) = 0;
    virtual void stopPlayback() = 0;
};

using AudioBackendFactory = std::function<std::unique_ptr<AudioBackend>()>;

// The factory that devices opened from now on take their backend from; an empty
// one restores the sound server backend.
void setAudioBackendFactory(AudioBackendFactory factory);
std::unique_ptr<AudioBackend> createAudioBackend();

std::unique_ptr<AudioBackend> createPulseAudioBackend();

} // namespace mci
