/*
 * Encodes a take's raw PCM bytes into WAV, RF64, FLAC, Ogg Vorbis, Opus or MP3 through libsndfile,
 * and joins two fixed-blocksize FLAC streams without encoding them again. SoundEncoder takes its
 * stored rate from storedRate, opens the file, sets the codec's quality, and adds a soxr resampler
 * only when that rate differs from the take's. write() then sends WAV bytes raw, FLAC as 16-bit
 * samples and lossy types as floats, and finish() drains the resampler and closes the file. For
 * joining, renumberFlacFrames rewrites the second stream's frame numbers and CRCs into a scratch
 * file, and appendFlacFrames, given that call's FlacFrames, copies them onto the first stream and
 * patches its STREAMINFO.
 */
#include "platform/mci/SoundFileType.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sndfile.h>
#include <soxr.h>
#include <span>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mci {

namespace {

// Ascending, as storedRate's lower_bound needs; Opus and MP3 files store only these rates.
constexpr int OpusRates[] = {8000, 12000, 16000, 24000, 48000};
constexpr int MpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Vorbis quality 5 of 10: about 160 kbit/s for stereo at 44.1 kHz.
constexpr double VorbisLevel = 0.5;
// Opus is hard to tell from the source at 128 kbit/s for stereo music, and
// speech needs far less; libsndfile gives each channel the same share.
constexpr int OpusBitsPerChannel = 64000;
// LAME's variable rate at quality 2: about 190 kbit/s for stereo at 44.1 kHz.
constexpr double Mp3Level = 0.2;

// An empty span means the type stores any rate, so storedRate keeps the take's.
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

// Only called for non-WAV types; the constructor builds WAV flags itself, including RF64. FLAC
// gets signed 8-bit PCM for 8-bit takes and 16-bit for all others.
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

// Passes a copy of `value` by address with its own size, so the argument's type decides what
// libsndfile reads: a double for levels, an int for rates and modes. Only SF_TRUE counts as
// success.
bool command(SNDFILE* file, int what, auto value) {
    return sf_command(file, what, &value, sizeof value) == SF_TRUE;
}

bool setQuality(SNDFILE* file, SoundFileType type, int takeRate) {
    switch (type) {
    case SoundFileType::Vorbis:
        return command(file, SFC_SET_COMPRESSION_LEVEL, VorbisLevel);
    // Worked through: 1 - 58000.5 / 250000 = 0.767998, which libsndfile turns back into 0.232002 *
    // 250000 + 6000 = 64000.5, truncated to 64000. The take's own rate is recorded as well, since
    // the stored rate may differ from it.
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

// Little-endian and signed: bytes {0x00, 0x80} give -32768.
int16_t sample16(const unsigned char* bytes) {
    return int16_t(uint16_t(bytes[0] | bytes[1] << 8));
}

} // namespace

// Lower-casing through unsigned char keeps tolower defined for bytes above 127.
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
    // First allowed rate not below the take's: 44100 for Opus gives 48000, 11025 for MP3 stays
    // 11025, and 96000 runs off the end and takes the last, 48000.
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
    // SF_FALSE leaves `fd` open when libsndfile closes the file. A null result leaves m_ok false
    // and opened() false.
    m_file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    m_ok = m_file && setQuality(m_file, type, take.rate);
    // Only Opus and MP3 can get here, since other types store the take's rate.
    if (m_ok && info.samplerate != take.rate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        m_resampler = {soxr_create(take.rate, info.samplerate, unsigned(take.channels), &error, &io,
                                   &quality, nullptr),
                       soxr_delete};
        m_ok = !error && m_resampler;
        // Room for one full chunk after the rate change plus 64 frames: 65536 stereo frames from
        // 44100 to 48000 Hz give 142663 + 128 = 142791 floats. resample() loops if soxr still has
        // more to give.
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
    // An empty chunk writes nothing and does not count as sound, so such a take still gets
    // finish()'s silent frame.
    if (!m_ok || bytes == 0)
        return m_ok;
    m_empty = false;
    // The take's unsigned 8-bit or little-endian 16-bit bytes already match the WAV sample format
    // chosen in the constructor.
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
    // Scaled into [-1, 1); resample() reads m_in directly.
    m_in.resize(samples);
    std::transform(m_samples.begin(), m_samples.end(), m_in.begin(),
                   [](int16_t s) { return float(s) / 32768.0f; });
    // `samples` counts every channel, so dividing gives frames.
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
    // Clamps in place, changing m_in or m_out, neither of which is read again before being
    // refilled.
    for (float& s : samples)
        s = std::clamp(s, -1.0f, 1.0f);
    const sf_count_t frames = sf_count_t(samples.size()) / m_take.channels;
    return sf_writef_float(m_file, samples.data(), frames) == frames;
}

// Hands `frames` frames of m_in (none at the end) to the resampler and writes
// all it gives back.
bool SoundEncoder::resample(size_t frames) {
    const size_t channels = size_t(m_take.channels);
    // A null input tells soxr the input has ended, so it gives out what it still holds.
    const float* from = frames > 0 ? m_in.data() : nullptr;
    for (;;) {
        size_t used = 0;
        size_t made = 0;
        // Output room is counted in frames; a non-null soxr_error_t fails the call.
        if (soxr_process(m_resampler.get(), from, frames, &used, m_out.data(),
                         m_out.size() / channels, &made))
            return false;
        if (!writeFloats(std::span(m_out).first(made * channels)))
            return false;
        from += used * channels;
        frames -= used;
        // With input, stop once all of it is taken, since soxr may hold output back for a later
        // call; when draining, stop once nothing more comes.
        if (from ? frames == 0 : made == 0)
            return true;
    }
}

// m_file is null after a failed open or an earlier finish(), so either returns false.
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
    // Closed even after a failure; nulling m_file keeps the destructor from closing it again.
    const bool closed = sf_close(m_file) == 0;
    m_file = nullptr;
    return closed && m_ok;
}

} // namespace mci

namespace mci {

namespace {

// The 4-byte marker comes first, then STREAMINFO's 4-byte block header and 34 body bytes, which
// start at offset 8.
constexpr uint64_t FlacHeadBytes = 4;    // "fLaC"
constexpr uint64_t StreamInfoBytes = 34; // after its block header
constexpr uint64_t StreamInfoAt = 4 + 4; // "fLaC", then its block header
constexpr size_t MaxFrameHeaderBytes = 16;

// MSB-first CRC-8, polynomial 0x07, starting at 0, over a frame header up to its CRC byte.
uint8_t crc8(const uint8_t* data, size_t bytes) {
    uint8_t crc = 0;
    for (size_t i = 0; i < bytes; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// Table-driven MSB-first CRC-16, polynomial 0x8005, starting at 0. next() folds in a single byte,
// so the frame-end search can carry a CRC forward one byte at a time.
struct Crc16 {
    std::array<uint16_t, 256> table{};
    Crc16() {
        for (unsigned n = 0; n < 256; ++n) {
            uint16_t crc = uint16_t(n << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
            table[n] = crc;
        }
    }
    uint16_t next(uint16_t crc, uint8_t byte) const {
        return uint16_t(crc << 8) ^ table[(crc >> 8) ^ byte];
    }
    uint16_t of(const uint8_t* data, size_t bytes) const {
        uint16_t crc = 0;
        for (size_t i = 0; i < bytes; ++i)
            crc = next(crc, data[i]);
        return crc;
    }
};

// Most significant byte first: {0x01, 0x02} gives 258.
uint64_t bigEndian(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

// A frame header of a fixed-blocksize stream at `p`: its length and frame number.
struct FrameHeader {
    size_t bytes = 0;
    size_t numberAt = 0;
    size_t numberBytes = 0;
    uint64_t number = 0;
};

// Only headers starting 0xFF 0xF8 with byte 3's low bit clear and a matching CRC-8 pass.
std::optional<FrameHeader> frameHeader(const uint8_t* p, size_t available) {
    if (available < 6 || p[0] != 0xFF || p[1] != 0xF8 || (p[3] & 1))
        return std::nullopt;
    FrameHeader header;
    header.numberAt = 4;
    const uint8_t lead = p[4];
    int extra = 0;
    // Below 0x80 the byte is the whole number; otherwise the lead's top bits give the count of
    // continuation bytes, and 0x3F >> extra keeps its value bits.
    if (lead < 0x80) {
        header.number = lead;
    } else {
        if ((lead & 0xE0) == 0xC0)
            extra = 1;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2;
        else if ((lead & 0xF8) == 0xF0)
            extra = 3;
        else if ((lead & 0xFC) == 0xF8)
            extra = 4;
        else if ((lead & 0xFE) == 0xFC)
            extra = 5;
        else
            return std::nullopt;
        header.number = lead & (0x3F >> extra);
    }
    size_t at = 5;
    // Each continuation must be 10xxxxxx and adds 6 bits: 0xC3 0x88 gives 3 << 6 | 8 = 200.
    for (int i = 0; i < extra; ++i, ++at) {
        if (at >= available || (p[at] & 0xC0) != 0x80)
            return std::nullopt;
        header.number = header.number << 6 | (p[at] & 0x3F);
    }
    header.numberBytes = at - 4;
    const int sizeCode = p[2] >> 4;
    const int rateCode = p[2] & 0xF;
    // Codes 6 and 7 in byte 2's high nibble, and 12, 13 and 14 in its low one, add 1 or 2 trailing
    // header bytes; `at` then indexes the CRC-8 byte.
    at += sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0;
    at += rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0;
    if (sizeCode == 0 || rateCode == 15 || at >= available || crc8(p, at) != p[at])
        return std::nullopt;
    header.bytes = at + 1;
    return header;
}

// Inverse of frameHeader's decoding, using the fewest bytes whose 5 * extra + 6 value bits hold
// the number. For 200 (below 2048) that is one extra byte: 0xC0 | 3 = 0xC3, then 0x80 | 8 = 0x88.
void putNumber(std::vector<uint8_t>& out, uint64_t number) {
    if (number < 0x80) {
        out.push_back(uint8_t(number));
        return;
    }
    int extra = 1;
    while (extra < 5 && number >= (uint64_t(1) << (6 * extra + 6 - extra)))
        ++extra;
    // Truncated to a byte, 0xFF00 >> (extra + 1) has extra + 1 leading ones: 0xC0 for one extra
    // byte, 0xE0 for two.
    out.push_back(uint8_t((0xFF00 >> (extra + 1)) | (number >> (6 * extra))));
    for (int i = extra - 1; i >= 0; --i)
        out.push_back(uint8_t(0x80 | ((number >> (6 * i)) & 0x3F)));
}

// pread leaves the file position alone. EINTR is retried, and an error or end of file before every
// byte is read fails.
bool readAll(int fd, uint8_t* data, size_t bytes, uint64_t offset) {
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, data, bytes, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        bytes -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// A zero-byte write counts as failure, so the loop cannot spin.
bool writeAllAt(int fd, const uint8_t* data, size_t bytes, uint64_t offset) {
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, data, bytes, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        bytes -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

struct StreamInfo {
    uint8_t bytes[StreamInfoBytes];
    unsigned minBlock() const { return unsigned(bigEndian(bytes, 2)); }
    unsigned maxBlock() const { return unsigned(bigEndian(bytes + 2, 2)); }
    uint64_t minFrame() const { return bigEndian(bytes + 4, 3); }
    uint64_t maxFrame() const { return bigEndian(bytes + 7, 3); }
    // Reads 40 bits from byte 13 and keeps the low 36, since byte 13's top four bits belong to
    // another field.
    uint64_t samples() const { return bigEndian(bytes + 13, 5) & 0xFFFFFFFFFull; }
};

// STREAMINFO, which is the first metadata block.
bool readStreamInfo(const uint8_t* data, size_t bytes, StreamInfo& info) {
    // The block type in byte 4's low seven bits must be 0 and the length 34; the last-block flag
    // is not checked.
    if (bytes < StreamInfoAt + StreamInfoBytes || std::memcmp(data, "fLaC", 4) != 0 ||
        (data[4] & 0x7F) != 0 || bigEndian(data + 5, 3) != StreamInfoBytes)
        return false;
    std::memcpy(info.bytes, data + StreamInfoAt, StreamInfoBytes);
    return true;
}

// Where the frames begin, after the last metadata block.
bool framesStart(const uint8_t* data, size_t bytes, uint64_t& at) {
    // Each block header's top bit marks the last block, and its next three bytes give the body
    // length. A stream with only STREAMINFO gives 4 + 4 + 34 = 42.
    at = FlacHeadBytes;
    for (bool last = false; !last;) {
        if (at + 4 > bytes)
            return false;
        last = data[at] & 0x80;
        at += 4 + bigEndian(data + at + 1, 3);
    }
    return at <= bytes;
}

} // namespace

std::optional<FlacFrames> renumberFlacFrames(int stream, uint64_t precedingSamples, int out) {
    struct stat streamInfo = {};
    if (::fstat(stream, &streamInfo) != 0 || streamInfo.st_size <= 0)
        return std::nullopt;
    const size_t streamBytes = size_t(streamInfo.st_size);
    // Mapped whole and read-only; `unmap` releases it on every return.
    void* mapped = ::mmap(nullptr, streamBytes, PROT_READ, MAP_PRIVATE, stream, 0);
    if (mapped == MAP_FAILED)
        return std::nullopt;
    const std::unique_ptr<void, std::function<void(void*)>> unmap(
        mapped, [streamBytes](void* p) { ::munmap(p, streamBytes); });
    ::madvise(mapped, streamBytes, MADV_SEQUENTIAL);
    const auto* data = static_cast<const uint8_t*>(mapped);
    StreamInfo info;
    uint64_t at = 0;
    FlacFrames frames;
    // maxBlock is taken as the fixed block size. Preceding samples must fill whole blocks so the
    // frame numbers shift by a whole count.
    if (!readStreamInfo(data, streamBytes, info) || !framesStart(data, streamBytes, at) ||
        (frames.block = info.maxBlock()) == 0 || precedingSamples % frames.block != 0)
        return std::nullopt;
    frames.samples = info.samples();
    frames.precedingSamples = precedingSamples;
    // With 4096-sample blocks and 409600 preceding samples, frame 0 becomes frame 100.
    const uint64_t frameOffset = precedingSamples / frames.block;

    static const Crc16 crc16;
    frames.minFrameBytes = UINT64_MAX;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> pending;
    uint64_t expected = 0;
    // Writes at frames.bytes, the count written so far, so frames lie contiguously from offset 0
    // of `out`; pending is emptied even on failure.
    const auto flush = [&] {
        const bool ok = writeAllAt(out, pending.data(), pending.size(), frames.bytes);
        frames.bytes += pending.size();
        pending.clear();
        return ok;
    };
    while (at < streamBytes) {
        const std::optional<FrameHeader> header = frameHeader(data + at, streamBytes - at);
        // Frames must run 0, 1, 2 and so on; after the increment `expected` is the next frame's
        // number, which nextFrameAt checks.
        if (!header || header->number != expected++)
            return std::nullopt;
        // The frame ends where its CRC-16 matches, before the header of the next
        // frame or at the end of the stream.
        const auto nextFrameAt = [&](uint64_t p) {
            if (p == streamBytes)
                return true;
            if (p + 1 >= streamBytes || data[p] != 0xFF || data[p + 1] != 0xF8)
                return false;
            const std::optional<FrameHeader> next = frameHeader(data + p, streamBytes - p);
            return next && next->number == expected;
        };
        // A candidate end needs the two bytes there to equal the running CRC-16 and a valid next
        // header, or the stream's end, right after them. This keeps a chance match inside the
        // audio from ending the frame.
        uint16_t crc = crc16.of(data + at, header->bytes);
        uint64_t end = at + header->bytes;
        for (;; ++end) {
            if (end + 2 > streamBytes)
                return std::nullopt;
            if (uint16_t(data[end] << 8 | data[end + 1]) == crc && nextFrameAt(end + 2))
                break;
            crc = crc16.next(crc, data[end]);
        }
        // The rebuilt header holds the bytes before the number, the shifted number, and the old
        // header's remaining bytes without its CRC-8, then a new CRC-8.
        frame.assign(data + at, data + at + header->numberAt);
        putNumber(frame, header->number + frameOffset);
        const size_t rest = header->numberAt + header->numberBytes;
        frame.insert(frame.end(), data + at + rest, data + at + header->bytes - 1);
        frame.push_back(crc8(frame.data(), frame.size()));
        // The body is unchanged, but the CRC-16 also covers the new header, so it is computed
        // again and stored big-endian.
        uint16_t frameCrc = crc16.of(frame.data(), frame.size());
        for (uint64_t i = at + header->bytes; i < end; ++i)
            frameCrc = crc16.next(frameCrc, data[i]);
        pending.insert(pending.end(), frame.begin(), frame.end());
        pending.insert(pending.end(), data + at + header->bytes, data + end);
        pending.push_back(uint8_t(frameCrc >> 8));
        pending.push_back(uint8_t(frameCrc));
        // Can differ from the input: frame 127 shifted by 1 becomes 128, which needs two bytes
        // rather than one.
        const uint64_t frameBytes = frame.size() + (end - at - header->bytes) + 2;
        frames.minFrameBytes = std::min(frames.minFrameBytes, frameBytes);
        frames.maxFrameBytes = std::max(frames.maxFrameBytes, frameBytes);
        if (pending.size() >= (1u << 20) && !flush())
            return std::nullopt;
        at = end + 2;
    }
    // A stream without frames gives nothing.
    if (!flush() || expected == 0)
        return std::nullopt;
    return frames;
}

bool appendFlacFrames(int fd, int framesFd, const FlacFrames& frames) {
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return false;
    uint8_t head[StreamInfoAt + StreamInfoBytes];
    StreamInfo first;
    // The first stream must use the same fixed block size and hold exactly precedingSamples, or
    // the shifted numbers would not follow its frames.
    if (!readAll(fd, head, sizeof head, 0) || !readStreamInfo(head, sizeof head, first) ||
        first.minBlock() != frames.block || first.maxBlock() != frames.block ||
        first.samples() != frames.precedingSamples)
        return false;
    // Inside the kernel: the frames are in the page cache, where the file goes.
    loff_t from = 0;
    loff_t to = loff_t(info.st_size);
    for (uint64_t left = frames.bytes; left > 0;) {
        // The kernel advances both offsets. Copying zero bytes, as when framesFd is shorter than
        // frames.bytes, fails rather than looping.
        const ssize_t n = ::copy_file_range(framesFd, &from, fd, &to, size_t(left), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        left -= uint64_t(n);
    }
    // STREAMINFO changes only after every frame is appended. The totals add: 1000000 + 500000 =
    // 1500000 = 0x16E360, which goes into bytes 14 to 17 as 00 16 E3 60, leaving byte 13's low
    // nibble 0.
    StreamInfo joined = first;
    const uint64_t minFrame = std::min(first.minFrame(), frames.minFrameBytes);
    const uint64_t maxFrame = std::max(first.maxFrame(), frames.maxFrameBytes);
    const uint64_t samples = first.samples() + frames.samples;
    joined.bytes[4] = uint8_t(minFrame >> 16);
    joined.bytes[5] = uint8_t(minFrame >> 8);
    joined.bytes[6] = uint8_t(minFrame);
    joined.bytes[7] = uint8_t(maxFrame >> 16);
    joined.bytes[8] = uint8_t(maxFrame >> 8);
    joined.bytes[9] = uint8_t(maxFrame);
    joined.bytes[13] = uint8_t((joined.bytes[13] & 0xF0) | ((samples >> 32) & 0x0F));
    joined.bytes[14] = uint8_t(samples >> 24);
    joined.bytes[15] = uint8_t(samples >> 16);
    joined.bytes[16] = uint8_t(samples >> 8);
    joined.bytes[17] = uint8_t(samples);
    // Bytes 18 to 33 hold the MD5 signature.
    std::memset(joined.bytes + 18, 0, 16);
    return writeAllAt(fd, joined.bytes, StreamInfoBytes, StreamInfoAt);
}

} // namespace mci
