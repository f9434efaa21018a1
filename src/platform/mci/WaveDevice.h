#pragma once

#include "platform/mci/AudioBackend.h"
#include "platform/mci/CommandLine.h"
#include "platform/mci/Spool.h"
#include "platform/mci/TakeEncoder.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mci {

// One open waveaudio element: a recording held in a spool file, its wave format,
// position and time format. Commands arrive on one thread; the backend's
// callbacks touch only the spool and the atomics below.
class WaveDevice {
public:
    WaveDevice(int id, std::unique_ptr<AudioBackend> backend);
    ~WaveDevice();
    WaveDevice(const WaveDevice&) = delete;
    WaveDevice& operator=(const WaveDevice&) = delete;

    int id() const { return m_id; }

    // Called on the sound server's thread whenever the device changes on its own:
    // a recording that stopped or went on after a gap, a playback that ended.
    void setNotify(std::function<void()> notify);

    // Runs one command; `args` are the words after the alias, `command` the whole
    // text (for a file name with blanks) and `argsOffset` where the words begin.
    int execute(const std::string& verb, const std::vector<Token>& args, std::string_view command,
                size_t argsOffset, std::string& reply);

private:
    enum class Mode { Stopped, Recording, Playing };
    enum class TimeFormat { Milliseconds, Bytes, Samples };

    int seek(const std::vector<Token>& args);
    int set(const std::vector<Token>& args);
    int record(const std::vector<Token>& args);
    int play(const std::vector<Token>& args);
    int stop(const std::vector<Token>& args);
    int status(const std::vector<Token>& args, std::string& reply);
    int save(std::string_view command, size_t argsOffset);
    int setTarget(std::string_view command, size_t offset);
    int encode(std::string_view command, size_t argsOffset);
    // Encodes the take under way into the type asked for, if it began empty.
    void startEncoding();
    std::string programName();

    // Notices the end of playback and a lost stream.
    void refresh();
    void stopRecording();
    void stopPlayback(bool reachedEnd);
    void halt();

    uint64_t lengthBytes() const;
    uint64_t positionBytes() const;
    int64_t toUnits(uint64_t bytes) const;
    // A position given in the current time format, in whole frames; false if too large.
    bool fromUnits(int64_t value, uint64_t& bytes) const;
    uint64_t wholeFrames(uint64_t bytes) const;

    // Peaks of what arrived or was played, taken by the next level query.
    void notePeaks(const void* data, size_t bytes);
    uint32_t takeLevel();
    // Capture thread; a dropout counted unless it belongs to one counted already.
    void writeSilence(size_t bytes, bool counted = true);
    void noteInterrupted(const std::string& gone);
    void noteSidePeaks(float computer, float microphone);
    void noteMicrophone(const std::string& microphone, bool found);
    void noteResumed(const std::string& gone, const std::string& now, size_t silence);
    // Says whether the cache folder is full or why else it cannot be written.
    std::string cacheFault(int error) const;

    void notifyOwner();

    const int m_id;
    std::mutex m_notifyMutex;
    std::function<void()> m_notify;
    std::unique_ptr<Spool> m_spool;
    // The file the take will likely be saved as (its folder and type), and the
    // encoding into it; gone before the spool it reads.
    std::filesystem::path m_encodeLike;
    std::unique_ptr<TakeEncoder> m_encoder;
    std::unique_ptr<AudioBackend> m_backend;

    AudioFormat m_format;
    CaptureSource m_input = CaptureSource::DefaultInput;
    ProgramChoice m_program; // as chosen, while m_input is Program
    TimeFormat m_timeFormat = TimeFormat::Milliseconds;
    Mode m_mode = Mode::Stopped;
    uint64_t m_position = 0; // bytes, while stopped
    // This device's recording stays on disk at the close ("set ... keep on").
    bool m_keepAtClose = false;

    uint64_t m_insertAt = 0;
    std::atomic<bool> m_captureFailed{false};
    // The last recording ended because the output it recorded went away.
    std::atomic<bool> m_inputLost{false};
    std::atomic<bool> m_captureStarted{false};
    // Recording one program: its streams recorded now, and how often it quit.
    std::atomic<int> m_programStreams{0};
    std::atomic<uint64_t> m_programQuits{0};
    // Why the last start failed or the last recording stopped on its own.
    std::string m_fault;
    // Why the last save failed, in the system's words where it gave them.
    std::string m_saveFault;
    // Where the recording is meant to be saved ("set ... target"), absolute.
    std::filesystem::path m_target;

    std::atomic<uint32_t> m_peaks[2] = {0, 0};
    // Recording a call: each side's loudest sample since last asked, in the
    // format's sample units.
    std::atomic<uint32_t> m_sidePeaks[2] = {0, 0};
    std::atomic<uint64_t> m_dropouts{0};
    std::atomic<uint64_t> m_droppedBytes{0};
    std::vector<char> m_silence; // capture thread
    // What happened the last time the recording went on after what it recorded
    // went away; read by "status capture notice".
    mutable std::mutex m_noticeMutex;
    std::string m_notice;

    Spool::Pieces m_playPieces;
    uint64_t m_playStart = 0;
    uint64_t m_playEnd = 0;
    std::atomic<uint64_t> m_played{0};
    std::atomic<bool> m_playFinished{false};
    std::atomic<bool> m_playFailed{false};
};

} // namespace mci
