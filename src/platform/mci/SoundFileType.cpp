#include "platform/mci/SoundFileType.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <sndfile.h>
#include <soxr.h>
#include <span>
#include <string>
#include <vector>

namespace mci {

namespace {

constexpr size_t ChunkFrames = 64 * 1024;

constexpr int OpusRates[] = {8000, 12000, 16000, 24000, 48000};
constexpr int MpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Vorbis quality 5 of 10: about 160 kbit/s for stereo at 44.1 kHz.
constexpr double VorbisLevel = 0.5;
// Opus is hard to tell from the source at 128 kbit/s for stereo music, and
// speech needs far less; libsndfile gives each channel the same share.
constexpr int OpusBitsPerChannel = 64000;
// LAME's variable rate at quality 2: about 190 kbit/s for stereo at 44.1 kHz.
constexpr double Mp3Level = 0.2;

std::span<const int> allowedRates(SoundFileType type) {
    switch (type) {
    case SoundFileType::Opus:
        return OpusRates;
    case SoundFileType::Mp3:
        return MpegRates;
    case SoundFileType::Wave:
    case SoundFileType::Flac:
    case SoundFileType::Vorbis:
        break;
    }
    return {};
}

int sndfileFormat(SoundFileType type, int bits) {
    switch (type) {
    case SoundFileType::Flac:
        return SF_FORMAT_FLAC | (bits == 8 ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_16);
    case SoundFileType::Vorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFileType::Opus:
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case SoundFileType::Mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case SoundFileType::Wave:
        break;
    }
    return 0;
}

bool command(SNDFILE* file, int what, auto value) {
    return sf_command(file, what, &value, sizeof value) == SF_TRUE;
}

bool setQuality(SNDFILE* file, SoundFileType type, int takeRate) {
    switch (type) {
    case SoundFileType::Vorbis:
        return command(file, SFC_SET_COMPRESSION_LEVEL, VorbisLevel);
    case SoundFileType::Opus:
        // libsndfile turns the level into (1 - level) * 250 kbit/s + 6 kbit/s
        // per channel; the half keeps its truncation from losing a bit.
        return command(file, SFC_SET_COMPRESSION_LEVEL,
                       1.0 - (OpusBitsPerChannel - 6000 + 0.5) / 250000.0) &&
               command(file, SFC_SET_ORIGINAL_SAMPLERATE, takeRate);
    case SoundFileType::Mp3:
        // The mode reinterprets the level, so the level must come first.
        return command(file, SFC_SET_COMPRESSION_LEVEL, Mp3Level) &&
               command(file, SFC_SET_BITRATE_MODE, int(SF_BITRATE_MODE_VARIABLE));
    case SoundFileType::Wave:
    case SoundFileType::Flac:
        break;
    }
    return true;
}

int16_t sample16(const unsigned char* bytes) {
    return int16_t(uint16_t(bytes[0] | bytes[1] << 8));
}

// Reads the recording frame by frame from the spool in chunks.
class SpoolReader {
public:
    using Progress = std::function<void(uint64_t done, uint64_t total)>;

    SpoolReader(const AudioFormat& take, const Spool* spool, const Spool::Pieces& pieces,
                const Progress& progress)
        : m_take(take), m_spool(spool), m_pieces(pieces), m_progress(progress),
          m_total(spool ? Spool::totalBytes(pieces) : 0),
          m_bytes(ChunkFrames * size_t(take.frameBytes())) {}

    bool empty() const { return m_total == 0; }

    // The next chunk as 16-bit samples (8-bit ones moved to the top byte);
    // empty at the end. `failed` turns true when the spool cannot be read.
    std::span<const int16_t> next(bool& failed) {
        const size_t want = size_t(std::min<uint64_t>(m_bytes.size(), m_total - m_offset));
        if (want == 0)
            return {};
        if (m_spool->read(m_pieces, m_offset, m_bytes.data(), want) != want) {
            failed = true;
            return {};
        }
        m_offset += want;
        if (m_progress)
            m_progress(m_offset, m_total);
        const size_t samples = want * 8 / size_t(m_take.bits);
        m_samples.resize(samples);
        const auto* in = reinterpret_cast<const unsigned char*>(m_bytes.data());
        for (size_t i = 0; i < samples; ++i)
            m_samples[i] = m_take.bits == 8 ? int16_t((in[i] - 128) * 256) : sample16(in + 2 * i);
        return m_samples;
    }

private:
    const AudioFormat m_take;
    const Spool* m_spool;
    const Spool::Pieces& m_pieces;
    const Progress& m_progress;
    const uint64_t m_total;
    uint64_t m_offset = 0;
    std::vector<char> m_bytes;
    std::vector<int16_t> m_samples;
};

bool writeLossless(SNDFILE* file, SpoolReader& reader, int channels) {
    bool failed = false;
    for (auto samples = reader.next(failed); !samples.empty(); samples = reader.next(failed)) {
        const sf_count_t frames = sf_count_t(samples.size()) / channels;
        if (sf_writef_short(file, samples.data(), frames) != frames)
            return false;
    }
    return !failed;
}

struct SoxrDelete {
    void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using Resampler = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDelete>;

// Lossy encoders take floats. A resampled signal overshoots where the take
// was at full scale, so it is clipped to what the encoders accept.
bool writeLossy(SNDFILE* file, SpoolReader& reader, int channels, int takeRate, int fileRate) {
    Resampler resampler;
    if (fileRate != takeRate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler.reset(
            soxr_create(takeRate, fileRate, unsigned(channels), &error, &io, &quality, nullptr));
        if (error || !resampler)
            return false;
    }
    std::vector<float> in;
    std::vector<float> out(ChunkFrames * size_t(channels) * size_t(fileRate) / size_t(takeRate) +
                           size_t(channels) * 64);
    auto write = [&](std::span<float> samples) {
        for (float& s : samples)
            s = std::clamp(s, -1.0f, 1.0f);
        const sf_count_t frames = sf_count_t(samples.size()) / channels;
        return sf_writef_float(file, samples.data(), frames) == frames;
    };
    // Hands `frames` frames of `in` (none at the end) to the resampler and
    // writes all it gives back.
    auto resample = [&](size_t frames) {
        const float* from = frames > 0 ? in.data() : nullptr;
        for (;;) {
            size_t used = 0;
            size_t made = 0;
            if (soxr_process(resampler.get(), from, frames, &used, out.data(),
                             out.size() / size_t(channels), &made))
                return false;
            if (!write(std::span(out).first(made * size_t(channels))))
                return false;
            from += used * size_t(channels);
            frames -= used;
            if (from ? frames == 0 : made == 0)
                return true;
        }
    };

    bool failed = false;
    for (auto samples = reader.next(failed); !samples.empty(); samples = reader.next(failed)) {
        in.resize(samples.size());
        std::transform(samples.begin(), samples.end(), in.begin(),
                       [](int16_t s) { return float(s) / 32768.0f; });
        const bool ok = resampler ? resample(in.size() / size_t(channels)) : write(in);
        if (!ok)
            return false;
    }
    return !failed && (!resampler || resample(0));
}

} // namespace

SoundFileType soundFileTypeOf(const std::filesystem::path& name) {
    std::string extension = name.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == ".flac")
        return SoundFileType::Flac;
    if (extension == ".ogg" || extension == ".oga")
        return SoundFileType::Vorbis;
    if (extension == ".opus")
        return SoundFileType::Opus;
    if (extension == ".mp3")
        return SoundFileType::Mp3;
    return SoundFileType::Wave;
}

int storedRate(SoundFileType type, int takeRate) {
    const std::span<const int> rates = allowedRates(type);
    if (rates.empty())
        return takeRate;
    const auto above = std::lower_bound(rates.begin(), rates.end(), takeRate);
    return above == rates.end() ? rates.back() : *above;
}

bool writeCompressed(int fd, SoundFileType type, const AudioFormat& take, const Spool* spool,
                     const Spool::Pieces& pieces,
                     const std::function<void(uint64_t done, uint64_t total)>& progress) {
    SF_INFO info{};
    info.samplerate = storedRate(type, take.rate);
    info.channels = take.channels;
    info.format = sndfileFormat(type, take.bits);
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file)
        return false;
    SpoolReader reader(take, spool, pieces, progress);
    bool ok = setQuality(file, type, take.rate);
    if (ok && reader.empty()) {
        // Without a single sample libsndfile leaves FLAC and MP3 files empty
        // and Opus ones unreadable.
        const std::vector<float> silence(size_t(take.channels));
        ok = sf_writef_float(file, silence.data(), 1) == 1;
    } else if (ok && type == SoundFileType::Flac) {
        ok = writeLossless(file, reader, take.channels);
    } else if (ok) {
        ok = writeLossy(file, reader, take.channels, take.rate, info.samplerate);
    }
    return sf_close(file) == 0 && ok;
}

} // namespace mci
