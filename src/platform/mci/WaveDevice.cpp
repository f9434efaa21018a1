/*
 * Runs a recording and playback device driven by text commands. execute() first applies what the
 * capture and playback threads have flagged, then dispatches by verb. A record inserts into a
 * Spool at the current position: backend callbacks on the capture thread append data, write
 * silence for gaps, keep peaks and set notices, while the command thread reads their atomics.
 * Playback reads its own copy of the spool's pieces through a fill callback. Positions and lengths
 * are kept in bytes and converted to the chosen time format on the way in and out. A save takes
 * the spool's pieces, or a snapshot while recording, and finishes a TakeEncoder started for a take
 * into an empty spool, or else writes a wave file.
 */
#include "platform/mci/WaveDevice.h"

#include "platform/mci/Mci.h"
#include "platform/mci/SoundFileType.h"
#include "platform/mci/WaveFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

namespace mci {

namespace {

// MinRate and MaxRate bound samplespersec in set; MaxRate also bounds the overflow check in
// fromUnits().
constexpr int MinRate = 6000;
// Input the server may gather before handing it over ("set ... latency").
constexpr int64_t MinFragmentMs = 10;
// Nonzero latency values must lie between MinFragmentMs and this.
constexpr int64_t MaxFragmentMs = 2000;
constexpr int MaxRate = 192000;

// The number after `args[i]`, which names it.
int numberAfter(const std::vector<Token>& args, size_t i, int64_t& value) {
    // A keyword at the end of the line with no number after it is MissingParameter.
    if (i + 1 >= args.size())
        return MissingParameter;
    if (!parseNumber(args[i + 1].text, value))
        return BadInteger;
    return NoError;
}

// Reported when capture never started, or could not be asked for at all.
const char* const NoServerText =
    "No sound server or no input is available for recording or playing.";
const char* const ServerLostText = "The sound server went away while recording.";
const char* const OutputGoneText = "The output being recorded went away.";

// A name from the server within one line of a reply: no control characters.
std::string oneLine(std::string text) {
    // Tab and newline become spaces too, which keeps a name from breaking the tab- and
    // newline-separated "programs" reply.
    for (char& c : text) {
        if ((unsigned char)c < 0x20 || c == 0x7f)
            c = ' ';
    }
    return text;
}

// Peak magnitude from the zero line, per channel: 0 to 32767 or 0 to 127.
void peaks(const AudioFormat& format, const void* data, size_t bytes, uint32_t out[2]) {
    // 8-bit samples are unsigned around 128; 16-bit ones are little-endian signed, read byte by
    // byte.
    const auto* p = static_cast<const unsigned char*>(data);
    const size_t frameBytes = size_t(format.frameBytes());
    const size_t sampleBytes = size_t(format.bits / 8);
    // A trailing partial frame is not read.
    for (size_t at = 0; at + frameBytes <= bytes; at += frameBytes) {
        for (int c = 0; c < format.channels; ++c) {
            const unsigned char* sample = p + at + size_t(c) * sampleBytes;
            int magnitude = 0;
            // An 8-bit sample of 0 is 128 from the line and is capped to 127; a 16-bit -32768 is
            // capped to 32767.
            if (format.bits == 8)
                magnitude = std::min(std::abs(int(sample[0]) - 128), 127);
            else
                magnitude =
                    std::min(std::abs(int(int16_t(uint16_t(sample[0] | sample[1] << 8)))), 32767);
            // Only raises `out`, so the caller starts it at zero.
            out[c] = std::max(out[c], uint32_t(magnitude));
        }
    }
}

} // namespace

WaveDevice::WaveDevice(int id, std::unique_ptr<AudioBackend> backend)
    : m_id(id), m_backend(std::move(backend)) {
    // Files left by processes that died are cleared before this device records anything.
    Spool::removeAbandoned();
    removeInterruptedSaves();
}

void WaveDevice::setNotify(std::function<void()> notify) {
    // Guarded because notifyOwner() runs on callback threads.
    const std::lock_guard lock(m_notifyMutex);
    m_notify = std::move(notify);
}

void WaveDevice::notifyOwner() {
    const std::lock_guard lock(m_notifyMutex);
    // The notify function runs with m_notifyMutex held; calling setNotify from inside it would
    // block on the same mutex.
    if (m_notify)
        m_notify();
}

WaveDevice::~WaveDevice() {
    // Halting first ends capture and the insertion, so the spool holds its final pieces before it
    // is told to keep its file.
    halt();
    if (m_spool && m_keepAtClose)
        m_spool->keepFile();
}

int WaveDevice::execute(const std::string& verb, const std::vector<Token>& args,
                        std::string_view command, size_t argsOffset, std::string& reply) {
    // Refreshed before every verb, so status and the rest see a failed capture or finished
    // playback as stopped.
    refresh();
    if (verb == "status")
        return status(args, reply);
    // Checked before the general set, since the target is the raw rest of the line after the word
    // "target".
    if (verb == "set" && !args.empty() && args[0].lower == "target")
        return setTarget(command, args[0].end);
    if (verb == "set")
        return set(args);
    if (verb == "seek")
        return seek(args);
    if (verb == "record")
        return record(args);
    if (verb == "play")
        return play(args);
    if (verb == "stop")
        return stop(args);
    if (verb == "save")
        return save(command, argsOffset);
    if (verb == "encode")
        return encode(command, argsOffset);
    return UnrecognizedCommand;
}

void WaveDevice::refresh() {
    // Either the capture side failed or the spool could not write.
    if (m_mode == Mode::Recording && (m_captureFailed.load() || (m_spool && m_spool->failed()))) {
        // The cache error wins, then a lost input, then a server lost after the stream came up;
        // otherwise the stream never started.
        m_fault = m_spool && m_spool->failed() ? cacheFault(m_spool->error())
                  : m_inputLost.load()         ? OutputGoneText
                  : m_captureStarted.load()    ? ServerLostText
                                               : NoServerText;
        stopRecording();
    }
    // A natural finish puts the position at the play end; a failure keeps what was played.
    if (m_mode == Mode::Playing && (m_playFinished.load() || m_playFailed.load()))
        stopPlayback(m_playFinished.load());
}

void WaveDevice::halt() {
    if (m_mode == Mode::Recording)
        stopRecording();
    if (m_mode == Mode::Playing)
        stopPlayback(false);
}

void WaveDevice::stopRecording() {
    m_backend->stopCapture();
    const uint64_t inserted = m_spool->endInsert(m_format.frameBytes());
    // endInsert keeps whole frames only, so the position lands on a frame at the end of the take.
    m_position = m_insertAt + inserted;
    // The encoder gets the final pieces; end() ignores them unless they are still the one piece it
    // followed.
    m_mode = Mode::Stopped;
    if (m_encoder)
        m_encoder->end(m_spool->pieces());
}

void WaveDevice::stopPlayback(bool reachedEnd) {
    // With a play start at 1000, 4003 bytes played and 4-byte frames, the position becomes 5000,
    // capped at the play end.
    m_backend->stopPlayback();
    m_position =
        reachedEnd ? m_playEnd : std::min(m_playEnd, m_playStart + wholeFrames(m_played.load()));
    m_mode = Mode::Stopped;
}

uint64_t WaveDevice::wholeFrames(uint64_t bytes) const {
    // Rounds down to a frame: with 4-byte frames, 10 bytes become 8.
    return bytes - bytes % uint64_t(m_format.frameBytes());
}

uint64_t WaveDevice::lengthBytes() const {
    if (!m_spool)
        return 0;
    uint64_t bytes = m_spool->size();
    // The spool's size leaves out the insertion in progress, so its whole frames are added.
    if (m_mode == Mode::Recording)
        bytes += wholeFrames(m_spool->insertedBytes());
    return bytes;
}

uint64_t WaveDevice::positionBytes() const {
    switch (m_mode) {
    case Mode::Recording:
        return m_insertAt + wholeFrames(m_spool->insertedBytes());
    case Mode::Playing:
        return std::min(m_playEnd, m_playStart + wholeFrames(m_played.load()));
    case Mode::Stopped:
        break;
    }
    return m_position;
}

int64_t WaveDevice::toUnits(uint64_t bytes) const {
    const uint64_t frames = bytes / uint64_t(m_format.frameBytes());
    switch (m_timeFormat) {
    case TimeFormat::Bytes:
        return int64_t(bytes);
    case TimeFormat::Samples:
        return int64_t(frames);
    case TimeFormat::Milliseconds:
        break;
    }
    const uint64_t rate = uint64_t(m_format.rate);
    // Milliseconds are rounded to nearest: at 44100 Hz, 441 frames are 10 ms and 464 frames (10.52
    // ms) give 11.
    return int64_t((frames * 1000 + rate / 2) / rate);
}

bool WaveDevice::fromUnits(int64_t value, uint64_t& bytes) const {
    // Negative values are refused, and the upper bound keeps a multiply by a rate up to MaxRate
    // and a frame up to 4 bytes within 64 bits.
    if (value < 0 || value > std::numeric_limits<int64_t>::max() / MaxRate / 4)
        return false;
    const uint64_t v = uint64_t(value);
    const uint64_t frameBytes = uint64_t(m_format.frameBytes());
    switch (m_timeFormat) {
    case TimeFormat::Bytes:
        // A byte value is rounded down to a whole frame.
        bytes = wholeFrames(v);
        return true;
    case TimeFormat::Samples:
        bytes = v * frameBytes;
        return true;
    case TimeFormat::Milliseconds:
        break;
    }
    // Rounded to the nearest frame: 1000 ms at 44100 Hz with 4-byte frames is (44100000 + 500) /
    // 1000 = 44100 frames, 176400 bytes.
    bytes = (v * uint64_t(m_format.rate) + 500) / 1000 * frameBytes;
    return true;
}

int WaveDevice::seek(const std::vector<Token>& args) {
    if (args.empty())
        return MissingParameter;
    if (args[0].lower != "to")
        return UnrecognizedKeyword;
    if (args.size() < 2)
        return MissingParameter;
    if (args.size() > 2)
        return UnrecognizedKeyword;
    const std::string& where = args[1].lower;
    uint64_t target = 0;
    // "start" and "end" need no number; any other word must be one within the length.
    if (where != "start" && where != "end") {
        int64_t value = 0;
        if (!parseNumber(where, value))
            return BadInteger;
        if (!fromUnits(value, target) || target > lengthBytes())
            return OutOfRange;
    }
    // Halted after the checks, since stopping recording or playback sets m_position itself and
    // would overwrite the seek.
    halt();
    m_position = where == "start" ? 0 : where == "end" ? lengthBytes() : target;
    return NoError;
}

int WaveDevice::set(const std::vector<Token>& args) {
    if (args.empty())
        return MissingParameter;
    // Most settings are gathered and applied only after the whole line parses, so a later error
    // leaves them unchanged; latency goes to the backend as soon as it is read.
    std::optional<TimeFormat> timeFormat;
    std::optional<bool> keep;
    std::optional<CaptureSource> input;
    ProgramChoice program;
    std::optional<int64_t> alignment, bits, rate, channels, bytesPerSecond;
    for (size_t i = 0; i < args.size();) {
        const std::string& word = args[i].lower;
        if (word == "time" || word == "format") {
            const bool isTime = word == "time";
            if (i + 1 >= args.size())
                return MissingParameter;
            if (args[i + 1].lower != (isTime ? "format" : "tag"))
                return UnrecognizedKeyword;
            if (i + 2 >= args.size())
                return MissingParameter;
            const std::string& value = args[i + 2].lower;
            if (isTime) {
                if (value == "ms" || value == "milliseconds")
                    timeFormat = TimeFormat::Milliseconds;
                else if (value == "bytes")
                    timeFormat = TimeFormat::Bytes;
                else if (value == "samples")
                    timeFormat = TimeFormat::Samples;
                else
                    return UnrecognizedKeyword;
            } else if (value != "pcm" && value != "1") {
                // The only format tag accepted is pcm, named or as 1.
                return OutOfRange;
            }
            i += 3;
            continue;
        }
        if (word == "latency") {
            int64_t ms = 0;
            if (const int code = numberAfter(args, i, ms))
                return code;
            // 0 passes unchecked; any other value must lie between MinFragmentMs and
            // MaxFragmentMs.
            if (ms != 0 && (ms < MinFragmentMs || ms > MaxFragmentMs))
                return OutOfRange;
            m_backend->setCaptureFragment(std::chrono::milliseconds(ms));
            i += 2;
            continue;
        }
        if (word == "keep") {
            if (i + 1 >= args.size())
                return MissingParameter;
            if (args[i + 1].lower != "on" && args[i + 1].lower != "off")
                return UnrecognizedKeyword;
            keep = args[i + 1].lower == "on";
            i += 2;
            continue;
        }
        if (word == "input") {
            if (i + 1 >= args.size())
                return MissingParameter;
            const std::string& value = args[i + 1].lower;
            if (value == "program") {
                if (i + 2 >= args.size() || args[i + 2].text.empty())
                    return MissingParameter;
                input = CaptureSource::Program;
                // The binary stays empty unless a "binary" word follows.
                program = {args[i + 2].text, {}};
                i += 3;
                // The binary narrows the name to the one program the list showed.
                if (i < args.size() && args[i].lower == "binary") {
                    if (i + 1 >= args.size() || args[i + 1].text.empty())
                        return MissingParameter;
                    program.binary = args[i + 1].text;
                    i += 2;
                }
                continue;
            }
            if (value == "monitor")
                input = CaptureSource::OutputMonitor;
            else if (value == "call")
                input = CaptureSource::Call;
            else if (value == "default")
                input = CaptureSource::DefaultInput;
            else
                return UnrecognizedKeyword;
            i += 2;
            continue;
        }
        // Any other word must be one of the numeric wave format fields.
        std::optional<int64_t>* item = word == "alignment"       ? &alignment
                                       : word == "bitspersample" ? &bits
                                       : word == "samplespersec" ? &rate
                                       : word == "channels"      ? &channels
                                       : word == "bytespersec"   ? &bytesPerSecond
                                                                 : nullptr;
        if (!item)
            return UnrecognizedKeyword;
        int64_t value = 0;
        if (const int code = numberAfter(args, i, value))
            return code;
        *item = value;
        i += 2;
    }

    AudioFormat format = m_format;
    // The format is rebuilt only when a field is given; fields not given come from the current
    // format.
    if (bits || rate || channels || alignment || bytesPerSecond) {
        const int64_t b = bits.value_or(m_format.bits);
        const int64_t r = rate.value_or(m_format.rate);
        const int64_t c = channels.value_or(m_format.channels);
        if ((b != 8 && b != 16) || (c != 1 && c != 2) || r < MinRate || r > MaxRate)
            return OutOfRange;
        format = AudioFormat{int(r), int(c), int(b)};
        // Alignment and bytespersec cannot be chosen freely: given values must equal what the new
        // format derives.
        if (alignment.value_or(format.frameBytes()) != format.frameBytes() ||
            bytesPerSecond.value_or(format.bytesPerSecond()) != format.bytesPerSecond())
            return OutOfRange;
        // The recording's bytes would be read in another format.
        if (format != m_format && (m_mode != Mode::Stopped || lengthBytes() > 0))
            return NotApplicable;
    }
    m_format = format;
    if (timeFormat)
        m_timeFormat = *timeFormat;
    if (keep)
        m_keepAtClose = *keep;
    // Takes effect at the next record.
    if (input) {
        m_input = *input;
        m_program = program;
    }
    return NoError;
}

// "set ALIAS target FILE": where the recording is meant to be saved, the rest of
// the line as in a save. A recording left for the next start is offered there.
int WaveDevice::setTarget(std::string_view command, size_t offset) {
    std::string name;
    // The name is the rest of the command line from `offset`, as in a save.
    if (const int code = restOfLine(command, offset, name))
        return code;
    if (name.empty())
        return FileNameRequired;
    std::error_code error;
    // A relative name is made absolute here.
    m_target = std::filesystem::absolute(name, error);
    if (error)
        return CannotSaveFile;
    // Without a spool yet, record() hands the target over once it creates one.
    if (m_spool)
        m_spool->setTarget({m_target, {}});
    return NoError;
}

std::string WaveDevice::cacheFault(int error) const {
    const std::string start =
        "The recording cannot be kept on disk: the cache folder " + Spool::folder().string();
    // A full disk or exhausted quota is named plainly; any other error is reported by its strerror
    // text.
    if (error == ENOSPC || error == EDQUOT)
        return start + " is full.";
    return start + " cannot be written (" + std::strerror(error) + ").";
}

void WaveDevice::notePeaks(const void* data, size_t bytes) {
    uint32_t found[2] = {0, 0};
    peaks(m_format, data, bytes, found);
    for (int c = 0; c < 2; ++c) {
        // A lock-free maximum: a failed compare_exchange_weak reloads `seen`, and the loop ends
        // once the stored peak is at least `found`.
        uint32_t seen = m_peaks[c].load(std::memory_order_relaxed);
        while (found[c] > seen && !m_peaks[c].compare_exchange_weak(seen, found[c]))
            ;
    }
}

uint32_t WaveDevice::takeLevel() {
    // Exchanged with 0, so each call reports the peak since the previous one.
    const uint32_t left = m_peaks[0].exchange(0);
    const uint32_t right = m_peaks[1].exchange(0);
    if (m_mode == Mode::Stopped)
        return 0;
    // Stereo packs left into the high 16 bits: left 100 and right 200 give 100 << 16 | 200 =
    // 6553800.
    return m_format.channels == 1 ? left : left << 16 | right;
}

void WaveDevice::writeSilence(size_t bytes, bool counted) {
    // Rounded down to whole frames; less than a frame writes nothing.
    bytes = size_t(wholeFrames(bytes));
    if (bytes == 0)
        return;
    if (counted)
        ++m_dropouts;
    // `counted` is false when the caller has counted the dropout itself, as noteResumed() does.
    m_droppedBytes += bytes;
    // The buffer is at most 64 KiB and is reused in pieces; 8-bit silence is 0x80, the unsigned
    // midpoint, 16-bit silence is 0.
    m_silence.assign(std::min<size_t>(bytes, 64 * 1024), m_format.bits == 8 ? char(0x80) : 0);
    while (bytes > 0) {
        const size_t n = std::min(bytes, m_silence.size());
        // A failed append flags the capture as failed, and refresh() stops the recording at the
        // next command.
        if (!m_spool->append(m_silence.data(), n)) {
            m_captureFailed = true;
            return;
        }
        bytes -= n;
    }
}

namespace {

std::string clockNow() {
    char clock[16] = "";
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    // If local time cannot be had, the clock text stays empty.
    if (localtime_r(&t, &local))
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    return clock;
}

} // namespace

void WaveDevice::noteSidePeaks(float computer, float microphone) {
    const float fullScale = m_format.bits == 8 ? 127.0f : 32767.0f;
    const float sides[2] = {computer, microphone};
    for (int side = 0; side < 2; ++side) {
        // Levels above 1.0 are clamped to full scale: 0.5 at 16 bits gives 16383.
        const auto found = uint32_t(std::min(sides[side], 1.0f) * fullScale);
        uint32_t seen = m_sidePeaks[side].load(std::memory_order_relaxed);
        while (found > seen && !m_sidePeaks[side].compare_exchange_weak(seen, found))
            ;
    }
}

void WaveDevice::noteMicrophone(const std::string& microphone, bool found) {
    // Each notice replaces the previous one; status notice shows only the latest.
    std::string text = found ? "Recording the microphone " + microphone + " from " + clockNow()
                             : "The microphone " + microphone + " went away at " + clockNow() +
                                   "; the call goes on without it until a microphone comes back";
    std::lock_guard lock(m_noticeMutex);
    m_notice = std::move(text);
}

void WaveDevice::noteInterrupted(const std::string& gone) {
    std::string text =
        gone.empty() ? std::string("The sound server went away at ") : gone + " went away at ";
    text +=
        clockNow() + (gone.empty() ? "; waiting for it to come back" : "; waiting for an output");
    std::lock_guard lock(m_noticeMutex);
    m_notice = std::move(text);
}

void WaveDevice::noteResumed(const std::string& gone, const std::string& now, size_t silence) {
    // Counted here, so the silence below is written without counting it again.
    ++m_dropouts;
    writeSilence(silence, false);
    const std::string clock = clockNow();
    // The seconds shown are the whole frames of silence over the bytes per second, to one decimal.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f",
                  double(wholeFrames(silence)) / double(m_format.bytesPerSecond()));
    std::string text =
        gone.empty() ? std::string("The sound server went away") : gone + " went away";
    text += "; recording " + (now.empty() ? std::string("the output") : now) + " from " + clock +
            ", " + seconds + " s of silence inserted";
    std::lock_guard lock(m_noticeMutex);
    m_notice = std::move(text);
}

int WaveDevice::record(const std::vector<Token>& args) {
    // The only word accepted is "insert", and it adds nothing: every record inserts at the
    // position.
    for (const Token& arg : args) {
        if (arg.lower != "insert")
            return UnrecognizedKeyword;
    }
    if (m_mode == Mode::Recording)
        return NoError;
    halt();
    m_fault.clear();
    // The spool is made at the first record and kept across takes.
    if (!m_spool)
        m_spool = Spool::create();
    if (!m_spool || m_spool->failed()) {
        // Without a spool, the message is built from errno.
        m_fault = cacheFault(m_spool ? m_spool->error() : errno);
        return Internal;
    }
    if (!m_target.empty() && !m_spool->target())
        m_spool->setTarget({m_target, {}});
    // The position is clamped to the spool's size, so a take never starts past the recording's
    // end.
    m_insertAt = std::min(m_position, m_spool->size());
    m_captureFailed = false;
    m_inputLost = false;
    m_captureStarted = false;
    {
        std::lock_guard lock(m_noticeMutex);
        m_notice.clear();
    }
    // A recording inserted into another no longer follows what was encoded.
    m_encoder.reset();
    // Read before beginInsert, which starts the insertion that size() leaves out.
    const bool fromEmpty = m_spool->size() == 0;
    m_spool->beginInsert(m_insertAt, m_format);
    CaptureCallbacks callbacks;
    callbacks.data = [this](const void* data, size_t bytes) {
        // exchange() notifies the owner only for the first failure since this record began.
        if (!m_spool->append(data, bytes) && !m_captureFailed.exchange(true))
            notifyOwner();
        notePeaks(data, bytes);
    };
    callbacks.missing = [this](size_t bytes) { writeSilence(bytes); };
    callbacks.started = [this] { m_captureStarted = true; };
    callbacks.failed = [this] {
        m_captureFailed = true;
        notifyOwner();
    };
    callbacks.sourceGone = [this] {
        m_inputLost = true;
        m_captureFailed = true;
        notifyOwner();
    };
    m_programStreams = 0;
    m_programQuits = 0;
    callbacks.programStreams = [this](int streams) { m_programStreams = streams; };
    callbacks.programQuit = [this] { ++m_programQuits; };
    m_sidePeaks[0] = 0;
    m_sidePeaks[1] = 0;
    callbacks.sideLevels = [this](float computer, float microphone) {
        noteSidePeaks(computer, microphone);
    };
    callbacks.microphoneGone = [this](const std::string& microphone) {
        noteMicrophone(microphone, false);
        notifyOwner();
    };
    callbacks.microphoneFound = [this](const std::string& microphone) {
        noteMicrophone(microphone, true);
        notifyOwner();
    };
    callbacks.interrupted = [this](const std::string& gone) {
        noteInterrupted(gone);
        notifyOwner();
    };
    callbacks.resumed = [this](const std::string& gone, const std::string& now, size_t silence) {
        noteResumed(gone, now, silence);
        notifyOwner();
    };
    const bool asked =
        m_input == CaptureSource::Program
            ? m_backend->startProgramCapture(m_format, m_program, std::move(callbacks))
            : m_backend->startCapture(m_format, m_input, std::move(callbacks));
    if (!asked) {
        // Ends the insertion begun above, so the spool is not left inserting when capture never
        // started.
        m_spool->endInsert(m_format.frameBytes());
        m_fault = NoServerText;
        return DeviceFailure;
    }
    m_mode = Mode::Recording;
    // A take is encoded only into an empty spool, where it is the single piece the encoder
    // follows.
    if (fromEmpty)
        startEncoding();
    return NoError;
}

void WaveDevice::startEncoding() {
    if (!m_encodeLike.empty() && !m_encoder)
        m_encoder = TakeEncoder::start(m_encodeLike, m_format, *m_spool);
}

int WaveDevice::play(const std::vector<Token>& args) {
    std::optional<uint64_t> from, to;
    // Arguments come in keyword and value pairs; numberAfter() reports a value missing at the end.
    for (size_t i = 0; i < args.size(); i += 2) {
        const std::string& word = args[i].lower;
        if (word != "from" && word != "to")
            return UnrecognizedKeyword;
        int64_t value = 0;
        if (const int code = numberAfter(args, i, value))
            return code;
        uint64_t bytes = 0;
        if (!fromUnits(value, bytes))
            return OutOfRange;
        (word == "from" ? from : to) = bytes;
    }
    const uint64_t length = lengthBytes();
    // Without "from", playback starts at the position, clamped to the length.
    const uint64_t start = from.value_or(std::min(positionBytes(), length));
    const uint64_t end = to.value_or(length);
    if (start > length || end > length || start > end)
        return OutOfRange;

    // Halted only after the checks, so a rejected play leaves recording or playback running.
    halt();
    m_position = start;
    if (start == end)
        return NoError;
    // Playback reads its own copy of the pieces.
    m_playPieces = m_spool->pieces();
    m_playStart = start;
    m_playEnd = end;
    m_played = 0;
    m_playFinished = false;
    m_playFailed = false;
    PlaybackCallbacks callbacks;
    callbacks.fill = [this](void* data, size_t bytes) -> size_t {
        const uint64_t at = m_playStart + m_played.load();
        // Asks for whole frames only, and no more than is left before the play end, so the last
        // fill returns 0 once it is reached.
        const uint64_t want = wholeFrames(std::min<uint64_t>(bytes, m_playEnd - at));
        const size_t got = m_spool->read(m_playPieces, at, data, size_t(want));
        // A read that fails or comes up short advances m_played only by what arrived.
        m_played += got;
        notePeaks(data, got);
        return got;
    };
    callbacks.finished = [this] {
        m_playFinished = true;
        notifyOwner();
    };
    callbacks.failed = [this] {
        m_playFailed = true;
        notifyOwner();
    };
    if (!m_backend->startPlayback(m_format, std::move(callbacks)))
        return DeviceFailure;
    m_mode = Mode::Playing;
    return NoError;
}

int WaveDevice::stop(const std::vector<Token>& args) {
    if (!args.empty())
        return UnrecognizedKeyword;
    halt();
    return NoError;
}

int WaveDevice::status(const std::vector<Token>& args, std::string& reply) {
    if (args.empty())
        return MissingParameter;
    std::string item = args[0].lower;
    size_t words = 1;
    // These items take a second word, as in "time format" or "level computer".
    if ((item == "time" || item == "format" || item == "input" || item == "dropout" ||
         item == "save" || item == "level") &&
        args.size() > 1) {
        item += " " + args[1].lower;
        words = 2;
    }
    if (args.size() > words)
        return UnrecognizedKeyword;

    if (item == "mode") {
        reply = m_mode == Mode::Recording ? "recording"
                : m_mode == Mode::Playing ? "playing"
                                          : "stopped";
    } else if (item == "length") {
        reply = std::to_string(toUnits(lengthBytes()));
    } else if (item == "position") {
        reply = std::to_string(toUnits(positionBytes()));
    } else if (item == "channels") {
        reply = std::to_string(m_format.channels);
    } else if (item == "bitspersample") {
        reply = std::to_string(m_format.bits);
    } else if (item == "samplespersec") {
        reply = std::to_string(m_format.rate);
    } else if (item == "bytespersec") {
        reply = std::to_string(m_format.bytesPerSecond());
    } else if (item == "alignment") {
        reply = std::to_string(m_format.frameBytes());
    } else if (item == "time format") {
        reply = m_timeFormat == TimeFormat::Bytes     ? "bytes"
                : m_timeFormat == TimeFormat::Samples ? "samples"
                                                      : "milliseconds";
    } else if (item == "format tag") {
        reply = "pcm";
    } else if (item == "input") {
        reply = m_input == CaptureSource::OutputMonitor ? "monitor"
                : m_input == CaptureSource::Program     ? "program"
                : m_input == CaptureSource::Call        ? "call"
                                                        : "default";
    } else if (item == "input name") {
        if (m_input == CaptureSource::Call) {
            const std::string microphone = m_backend->microphoneDescription();
            reply = m_backend->sourceDescription(CaptureSource::OutputMonitor) + " and " +
                    (microphone.empty() ? std::string("no microphone") : microphone);
        } else {
            reply = m_input == CaptureSource::Program ? programName()
                                                      : m_backend->sourceDescription(m_input);
        }
    } else if (item == "input computer") {
        reply = m_backend->sourceDescription(CaptureSource::OutputMonitor);
    } else if (item == "input microphone") {
        reply = m_backend->microphoneDescription();
    } else if (item == "level computer" || item == "level microphone") {
        // Exchanged with 0, so each status reports the peak since the previous one.
        const uint32_t peak = m_sidePeaks[item == "level computer" ? 0 : 1].exchange(0);
        reply = std::to_string(m_mode == Mode::Recording ? peak : 0);
    } else if (item == "input streams") {
        reply = std::to_string(m_mode == Mode::Recording ? m_programStreams.load() : 0);
    } else if (item == "input quits") {
        reply = std::to_string(m_programQuits.load());
    } else if (item == "programs") {
        for (const ProgramInfo& program : m_backend->programs()) {
            if (!reply.empty())
                reply += '\n';
            reply += escapedField(program.name) + '\t' + escapedField(program.binary) + '\t' +
                     escapedField(program.iconName);
        }
    } else if (item == "input lost") {
        reply = m_inputLost.load() ? "true" : "false";
    } else if (item == "ready") {
        // Recording, but the server has not brought the stream up yet.
        reply = m_mode == Mode::Recording && !m_captureStarted.load() ? "false" : "true";
    } else if (item == "level") {
        reply = std::to_string(takeLevel());
    } else if (item == "dropouts") {
        reply = std::to_string(m_dropouts.load());
    } else if (item == "dropout length") {
        reply = std::to_string(toUnits(m_droppedBytes.load()));
    } else if (item == "encoded") {
        reply = std::to_string(m_encoder ? toUnits(wholeFrames(m_encoder->encodedBytes())) : 0);
    } else if (item == "fault") {
        reply = m_fault;
    } else if (item == "save fault") {
        reply = m_saveFault;
    } else if (item == "notice") {
        std::lock_guard lock(m_noticeMutex);
        reply = m_notice;
    } else {
        return UnrecognizedKeyword;
    }
    return NoError;
}

// As the server names it while it plays; as chosen otherwise.
std::string WaveDevice::programName() {
    for (const ProgramInfo& program : m_backend->programs()) {
        if (programMatches(m_program, program.name, program.binary))
            return oneLine(program.name);
    }
    return oneLine(m_program.name);
}

int WaveDevice::save(std::string_view command, size_t argsOffset) {
    std::string name;
    if (const int code = restOfLine(command, argsOffset, name))
        return code;
    if (name.empty())
        return FileNameRequired;
    m_saveFault.clear();
    SaveOptions options;
    options.reason = &m_saveFault;
    // Refused before the recording so far is flushed for the save.
    std::filesystem::path resolved;
    int code = checkSaveTarget(name, resolved);
    // With no spool, nothing has been recorded and an empty wave file is written.
    if (code == NoError && !m_spool)
        code = writeWaveFile(name, m_format, nullptr, {}, options);
    if (code == NoError && m_spool) {
        // While recording, what has arrived so far is saved and the recording goes on.
        const bool whole = m_mode != Mode::Recording;
        // A snapshot includes the whole frames the insertion in progress has delivered so far.
        const Spool::Pieces pieces =
            whole ? m_spool->pieces() : m_spool->snapshot(m_format.frameBytes());
        // A take encoded while it was recorded is finished, if it is wanted in that type.
        const std::unique_ptr<TakeEncoder> encoder =
            whole && m_encoder && m_encoder->type() == soundFileTypeOf(name) ? std::move(m_encoder)
                                                                             : nullptr;
        // A save while recording leaves a core to the recording.
        options.cores = whole ? 0 : 1;
        // Only NotUsable falls back to writing the wave file; Failed keeps the encoder's code.
        if (!encoder ||
            encoder->finish(name, pieces, options, code) == TakeEncoder::Outcome::NotUsable)
            code = writeWaveFile(name, m_format, m_spool.get(), pieces, options);
        // Only a save of the whole recording leaves nothing to recover.
        if (code == NoError && whole)
            m_spool->markSaved();
    }
    if (code != NoError && m_saveFault.empty())
        m_saveFault = mciGetErrorString(code);
    // A recording meant for a file that is left for the next start says why it is
    // not there (the save may have gone beside the file, for one that appeared).
    if (code != NoError && m_spool && !m_target.empty())
        m_spool->setTarget({m_target, m_saveFault});
    return code;
}

int WaveDevice::encode(std::string_view command, size_t argsOffset) {
    std::string name;
    if (const int code = restOfLine(command, argsOffset, name))
        return code;
    // Every encode command drops the current encoder and choice; an empty name only turns encoding
    // off.
    m_encoder.reset();
    m_encodeLike.clear();
    if (name.empty())
        return NoError;
    std::filesystem::path resolved;
    if (const int code = checkSaveTarget(name, resolved))
        return code;
    // A take under way is encoded only when it began at 0 in a spool that held nothing, since
    // size() leaves out the insertion in progress.
    m_encodeLike = name;
    // The take under way is encoded from its start if it began empty.
    if (m_mode == Mode::Recording && m_insertAt == 0 && m_spool->size() == 0)
        startEncoding();
    return NoError;
}

} // namespace mci
