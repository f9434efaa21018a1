/*
 * Splits a mono or stereo sound file into numbered files, one for each stretch of sound.
 * splitSoundFile gets per-block peaks from readSoundLevels and passes them to soundStretches.
 * Unless told to replace, it checks that no numbered name is taken, then has writeSoundStretches
 * read the file again as 16-bit samples. A Piece gathers each stretch's frames into full
 * SoundEncoder chunks, encodes them into a part file and gives that file its name on finishing.
 */
#include "platform/mci/SoundSplit.h"

#include "platform/mci/SoundFileType.h"
#include "platform/mci/WaveFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sndfile.h>

namespace fs = std::filesystem;

namespace mci {

// Numbers the stem with at least two digits and keeps folder and extension: take.wav and 3 give
// take-03.wav, and 123 gives take-123.wav.
fs::path numberedName(const fs::path& out, int number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "-%02d", number);
    fs::path name = out.parent_path() / (out.stem().string() + digits);
    name += out.extension();
    return name;
}

namespace {

using SoundFile = std::unique_ptr<SNDFILE, int (*)(SNDFILE*)>;

// Returns null with `error` set when the file cannot be opened or has other than one or two
// channels; a file opened with a bad count is closed again.
SoundFile openForReading(const fs::path& in, SF_INFO& info, std::string& error) {
    info = {};
    SoundFile file(sf_open(in.c_str(), SFM_READ, &info), sf_close);
    if (!file)
        error = "cannot read " + in.string() + ": " + sf_strerror(nullptr);
    else if (info.channels < 1 || info.channels > 2)
        error = in.string() + " has " + std::to_string(info.channels) +
                " channels; only mono and stereo are split";
    if (!error.empty())
        file.reset();
    return file;
}

// One numbered file being written: its temporary file, its encoder and the
// frames waiting to make a whole chunk.
class Piece {
public:
    // The encoder exists only when the part file opened; its type follows the target's extension.
    Piece(const fs::path& target, const AudioFormat& format)
        : m_target(target), m_format(format), m_part(target, nullptr) {
        if (m_part.opened())
            m_encoder =
                std::make_unique<SoundEncoder>(m_part.fd(), soundFileTypeOf(target), format);
    }
    bool opened() const { return m_encoder && m_encoder->opened(); }
    // Why it did not open, when the system said.
    std::string reason() const {
        // Empty when the part file opened, since an encoder failure carries no system error.
        return m_part.opened() ? std::string() : std::string(": ") + std::strerror(m_part.error());
    }

    // Gathers exactly ChunkFrames frames before each write, so every chunk but the last is full,
    // as SoundEncoder's output buffer expects: 131072 samples for stereo.
    bool add(const int16_t* samples, size_t frames) {
        const size_t channels = size_t(m_format.channels);
        while (frames > 0) {
            const size_t room = SoundEncoder::ChunkFrames - m_pending.size() / channels;
            const size_t n = std::min(room, frames);
            m_pending.insert(m_pending.end(), samples, samples + n * channels);
            samples += n * channels;
            frames -= n;
            if (m_pending.size() == SoundEncoder::ChunkFrames * channels && !flush())
                return false;
        }
        return true;
    }

    // Ends the file and gives it its name; empty when that worked.
    std::string finish() {
        // The last partial chunk goes first; when it is empty the encoder writes nothing.
        if (!flush() || !m_encoder->finish())
            return "cannot write " + m_target.string();
        std::string reason;
        SaveOptions options;
        options.reason = &reason;
        bool otherFileSystem = false;
        // A non-zero result is failure, reported with `reason` when that was filled.
        if (placeFinishedFile(m_part, m_target, options, otherFileSystem) != 0)
            return "cannot save " + m_target.string() + (reason.empty() ? "" : ": " + reason);
        return {};
    }

private:
    // Cleared even on failure; the encoder stays failed, so later writes fail as well.
    bool flush() {
        const bool ok = m_encoder->write(reinterpret_cast<const char*>(m_pending.data()),
                                         m_pending.size() * sizeof(int16_t));
        m_pending.clear();
        return ok;
    }

    fs::path m_target;
    AudioFormat m_format;
    PartFile m_part;
    std::unique_ptr<SoundEncoder> m_encoder;
    std::vector<int16_t> m_pending;
};

constexpr sf_count_t ReadFrames = 16384;

} // namespace

bool readSoundLevels(const fs::path& in, SoundLevels& levels, std::string& error) {
    SF_INFO info;
    SoundFile file = openForReading(in, info, error);
    if (!file)
        return false;
    levels = {};
    levels.rate = info.samplerate;
    const int channels = info.channels;
    // Blocks of a hundredth of a second and at least one frame: 441 frames at 44100 Hz.
    levels.blockFrames = std::max(1, info.samplerate / 100);
    std::vector<float> buffer(size_t(ReadFrames * channels));
    int64_t& total = levels.totalFrames;
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), buffer.data(), ReadFrames);
        if (got <= 0)
            break;
        // `total` is the frame's index in the file, so each block's peak starts at 0 when the
        // index first enters it.
        for (sf_count_t f = 0; f < got; ++f, ++total) {
            const auto block = size_t(total / levels.blockFrames);
            if (block >= levels.peaks.size())
                levels.peaks.push_back(0);
            float& peak = levels.peaks[block];
            for (int c = 0; c < channels; ++c)
                peak = std::max(peak, std::fabs(buffer[size_t(f * channels + c)]));
        }
    }
    return true;
}

std::string writeSoundStretches(const fs::path& in, const std::vector<Stretch>& stretches,
                                const std::function<fs::path(size_t)>& nameOf,
                                std::vector<fs::path>& written) {
    std::string error;
    SF_INFO info;
    SoundFile sound = openForReading(in, info, error);
    if (!sound)
        return error;
    const int channels = info.channels;
    // libsndfile converts whatever the file holds to 16-bit, so every piece is encoded from 16-bit
    // samples.
    const AudioFormat format{info.samplerate, channels, 16};
    std::vector<int16_t> samples(size_t(ReadFrames * channels));
    int64_t at = 0; // frames read
    size_t next = 0;
    std::unique_ptr<Piece> piece;
    // Stretches are taken in order and reading only moves forward, so each must begin at or after
    // the previous one ends.
    while (next < stretches.size()) {
        const sf_count_t got = sf_readf_short(sound.get(), samples.data(), ReadFrames);
        if (got <= 0)
            break;
        int64_t used = 0;
        while (used < got && next < stretches.size()) {
            const Stretch& s = stretches[next];
            // Frames before the stretch are skipped; reaching `got` ends this buffer.
            if (at + used < s.begin) {
                used = std::min<int64_t>(got, s.begin - at);
                continue;
            }
            const fs::path name = nameOf(next);
            if (!piece) {
                piece = std::make_unique<Piece>(name, format);
                if (!piece->opened())
                    return "cannot write " + name.string() + piece->reason();
            }
            // Up to the stretch's end or the buffer's. With 16384-frame reads and a stretch
            // [20000, 40000), the second read gives 12768 frames from index 3616, and the third
            // 7232 frames, reaching 40000.
            const int64_t n = std::min<int64_t>(got, s.end - at) - used;
            if (!piece->add(samples.data() + used * channels, size_t(n)))
                return "cannot write " + name.string();
            used += n;
            if (at + used == s.end) {
                if (std::string failed = piece->finish(); !failed.empty())
                    return failed;
                written.push_back(name);
                piece.reset();
                ++next;
            }
        }
        at += got;
    }
    // A stretch reaching past what could be read ends where the sound did.
    if (piece) {
        if (std::string failed = piece->finish(); !failed.empty())
            return failed;
        // `next` is still the index of the stretch cut short.
        written.push_back(nameOf(next));
        ++next;
    }
    // Files already finished stay in `written` when this or any earlier error returns.
    if (next < stretches.size())
        return in.string() + " holds less than was found in it";
    return {};
}

SplitOutcome splitSoundFile(const SplitRequest& request) {
    SplitOutcome outcome;
    SoundLevels levels;
    if (!readSoundLevels(request.in, levels, outcome.error))
        return outcome;
    outcome.rate = levels.rate;
    StretchRules rules;
    rules.thresholdDb = request.thresholdDb;
    // Seconds become frames at the file's rate: 0.5 s at 44100 Hz is 22050.
    rules.hangFrames = std::llround(request.silenceSeconds * levels.rate);
    rules.preRollFrames = std::llround(request.preRollSeconds * levels.rate);
    outcome.stretches = soundStretches(levels.peaks, levels.blockFrames, levels.totalFrames, rules);
    if (outcome.stretches.empty()) {
        outcome.error = "no sound at or above " + std::to_string(int(request.thresholdDb)) +
                        " dBFS in " + request.in.string() + "; nothing was written";
        return outcome;
    }
    // Every name is checked before any is written, so a clash leaves no partial set;
    // symlink_status makes a dangling link count as taken.
    if (!request.replace) {
        for (size_t k = 0; k < outcome.stretches.size(); ++k) {
            const fs::path name = numberedName(request.out, int(k + 1));
            std::error_code error;
            if (fs::exists(fs::symlink_status(name, error))) {
                outcome.error = name.string() + " exists; nothing was written";
                return outcome;
            }
        }
    }
    // Names are numbered from 1 in stretch order; an empty error means every stretch was written.
    outcome.error = writeSoundStretches(
        request.in, outcome.stretches,
        [&request](size_t k) { return numberedName(request.out, int(k + 1)); }, outcome.files);
    return outcome;
}

} // namespace mci
