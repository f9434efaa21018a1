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

SoundEncoder::SoundEncoder(int fd, SoundFileType type, const AudioFormat& take, bool rf64)
    : m_type(type), m_take(take) {
    SF_INFO info{};
    info.samplerate = storedRate(type, take.rate);
    info.channels = take.channels;
    info.format = type == SoundFileType::Wave
                      ? (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
                            (take.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16)
                      : sndfileFormat(type, take.bits);
    m_file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    m_ok = m_file && setQuality(m_file, type, take.rate);
    if (m_ok && info.samplerate != take.rate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        m_resampler = {soxr_create(take.rate, info.samplerate, unsigned(take.channels), &error, &io,
                                   &quality, nullptr),
                       soxr_delete};
        m_ok = !error && m_resampler;
        m_out.resize(ChunkFrames * size_t(take.channels) * size_t(info.samplerate) /
                         size_t(take.rate) +
                     size_t(take.channels) * 64);
    }
}

SoundEncoder::~SoundEncoder() {
    if (m_file)
        sf_close(m_file);
}

bool SoundEncoder::write(const char* data, size_t bytes) {
    if (!m_ok || bytes == 0)
        return m_ok;
    m_empty = false;
    if (m_type == SoundFileType::Wave) {
        m_ok = sf_write_raw(m_file, data, sf_count_t(bytes)) == sf_count_t(bytes);
        return m_ok;
    }
    // 16-bit samples, 8-bit ones moved to the top byte.
    const size_t samples = bytes * 8 / size_t(m_take.bits);
    m_samples.resize(samples);
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    for (size_t i = 0; i < samples; ++i)
        m_samples[i] = m_take.bits == 8 ? int16_t((in[i] - 128) * 256) : sample16(in + 2 * i);
    if (m_type == SoundFileType::Flac) {
        m_ok = writeSamples(m_samples);
        return m_ok;
    }
    m_in.resize(samples);
    std::transform(m_samples.begin(), m_samples.end(), m_in.begin(),
                   [](int16_t s) { return float(s) / 32768.0f; });
    m_ok = m_resampler ? resample(samples / size_t(m_take.channels)) : writeFloats(m_in);
    return m_ok;
}

bool SoundEncoder::writeSamples(std::span<const int16_t> samples) {
    const sf_count_t frames = sf_count_t(samples.size()) / m_take.channels;
    return sf_writef_short(m_file, samples.data(), frames) == frames;
}

// Lossy encoders take floats. A resampled signal overshoots where the take
// was at full scale, so it is clipped to what the encoders accept.
bool SoundEncoder::writeFloats(std::span<float> samples) {
    for (float& s : samples)
        s = std::clamp(s, -1.0f, 1.0f);
    const sf_count_t frames = sf_count_t(samples.size()) / m_take.channels;
    return sf_writef_float(m_file, samples.data(), frames) == frames;
}

// Hands `frames` frames of m_in (none at the end) to the resampler and writes
// all it gives back.
bool SoundEncoder::resample(size_t frames) {
    const size_t channels = size_t(m_take.channels);
    const float* from = frames > 0 ? m_in.data() : nullptr;
    for (;;) {
        size_t used = 0;
        size_t made = 0;
        if (soxr_process(m_resampler.get(), from, frames, &used, m_out.data(),
                         m_out.size() / channels, &made))
            return false;
        if (!writeFloats(std::span(m_out).first(made * channels)))
            return false;
        from += used * channels;
        frames -= used;
        if (from ? frames == 0 : made == 0)
            return true;
    }
}

bool SoundEncoder::finish() {
    if (!m_file)
        return false;
    if (m_ok && m_empty && m_type != SoundFileType::Wave) {
        // Without a single sample libsndfile leaves FLAC and MP3 files empty
        // and Opus ones unreadable.
        const std::vector<float> silence(size_t(m_take.channels));
        m_ok = sf_writef_float(m_file, silence.data(), 1) == 1;
    } else if (m_ok && m_resampler) {
        m_ok = resample(0);
    }
    const bool closed = sf_close(m_file) == 0;
    m_file = nullptr;
    return closed && m_ok;
}

} // namespace mci
