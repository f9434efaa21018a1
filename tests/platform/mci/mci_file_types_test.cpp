/*
 * Checks three things about saved takes: the extension of a saved file's name picks its type, a
 * failing compressed save leaves the file already at that name untouched, and takes written by
 * writeWaveFile decode to the generated signal. The decoded signal must match in rate, length,
 * level and pitch, both through libsndfile and through sox or opusdec. take() builds the PCM bytes
 * of a tone or sweep, and readWithSndfile and readWithTools decode a file into interleaved floats
 * held in a Decoded. frequency and levelDb then measure one channel over a time window. The
 * fixture installs the fake sound server's backend factory and a per-process temporary folder, and
 * TearDown closes all devices and undoes both.
 */
#include "FakeAudioBackend.h"
#include "MciTestSupport.h"
#include "platform/mci/Spool.h"
#include "platform/mci/WaveFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The peak is half of full scale, so levelDb measures a correctly decoded sine against its RMS of
// Amplitude / √2 ≈ 0.354, which reads as 0 dB.
constexpr double Amplitude = 0.5;
constexpr double Seconds = 2.0;

enum class Signal { Tone, Sweep };

// Channel c of the tone is at 440 * (1 + c/2) Hz, so that swapped or mixed
// channels show; the sweep rises linearly from 300 to 1200 Hz times the same.
double toneHz(int channel) {
    return 440.0 * (1.0 + 0.5 * channel);
}
double sweepHz(int channel, double t) {
    return (300.0 + 900.0 * t / Seconds) * (1.0 + 0.5 * channel);
}

std::vector<char> take(Signal signal, const mci::AudioFormat& format) {
    // Each take is two seconds long, for example 2.0 * 44100 = 88200 frames.
    const size_t frames = size_t(Seconds * format.rate);
    std::vector<char> bytes;
    bytes.reserve(frames * size_t(format.frameBytes()));
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / format.rate;
        for (int c = 0; c < format.channels; ++c) {
            // The phase of a linear sweep is the integral of its frequency.
            const double cycles =
                signal == Signal::Tone ? toneHz(c) * t : (sweepHz(c, 0) + sweepHz(c, t)) / 2 * t;
            // For channel 0 of the sweep at t = 2 s, cycles = (300 + 1200) / 2 * 2 = 1500, the
            // area under the frequency ramp.
            const double v = Amplitude * std::sin(2 * std::numbers::pi * cycles);
            if (format.bits == 8) {
                // 8-bit samples are unsigned and centred on 128, so v = 0.5 gives lround(191.5) =
                // 192 and v = -0.5 gives lround(64.5) = 65.
                bytes.push_back(char(std::lround(128 + 127 * v)));
            } else {
                // 16-bit samples are little-endian two's complement: -16384 becomes 0xC000 and is
                // pushed as 0x00 and then 0xC0.
                const auto s = uint16_t(int16_t(std::lround(32767 * v)));
                bytes.push_back(char(s & 0xff));
                bytes.push_back(char(s >> 8));
            }
        }
    }
    return bytes;
}

struct Decoded {
    bool ok = false;
    int format = 0;
    int rate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved
    // A failed read leaves channels at 0, and frames() then reports 0 instead of dividing by zero.
    size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

Decoded readWithSndfile(const fs::path& path) {
    Decoded decoded;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // Returns with ok still false, which the callers assert on.
    if (!file)
        return decoded;
    decoded.format = info.format;
    decoded.rate = info.samplerate;
    decoded.channels = info.channels;
    // Reads 4096 frames at a time, and only the n * channels samples actually read are appended,
    // so a short last read adds no stale samples.
    std::vector<float> chunk(4096 * size_t(info.channels));
    for (sf_count_t n; (n = sf_readf_float(file, chunk.data(), 4096)) > 0;)
        decoded.samples.insert(decoded.samples.end(), chunk.begin(),
                               chunk.begin() + n * info.channels);
    sf_close(file);
    decoded.ok = true;
    return decoded;
}

// The standard output of `command`; empty when it fails.
std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return text;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    // A tool that exits with a non-zero status yields an empty string, which rawFloats turns into
    // ok == false.
    return ::pclose(pipe) == 0 ? text : std::string();
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

Decoded rawFloats(const std::string& bytes, int rate, int channels) {
    Decoded decoded;
    // Success here means only that the tool wrote some output, since failed commands come back
    // empty.
    decoded.ok = !bytes.empty();
    decoded.rate = rate;
    decoded.channels = channels;
    // Trailing bytes that do not fill a whole float are dropped, and the bytes are copied as
    // native floats, matching the f32 output requested from sox and the --float output of opusdec.
    decoded.samples.resize(bytes.size() / sizeof(float));
    std::memcpy(decoded.samples.data(), bytes.data(), decoded.samples.size() * sizeof(float));
    return decoded;
}

// Debian's sox reads FLAC, Vorbis and (with libsox-fmt-mp3) MP3 with decoders
// of its own, but has no Opus reader: Opus goes through opusdec.
Decoded readWithTools(const fs::path& path, const std::string& soxType, int opusRate) {
    if (soxType == "opus") {
        const std::string raw = output("opusdec --quiet --float --rate " +
                                       std::to_string(opusRate) + " " + quoted(path) + " -");
        const std::string channels = output("opusinfo " + quoted(path));
        // Opus is decoded at opusRate, the rate libsndfile reported. Any opusinfo output without
        // "Channels: 2" counts as mono.
        return rawFloats(raw, opusRate, channels.find("Channels: 2") != std::string::npos ? 2 : 1);
    }
    // soxi -t prints the type it detected followed by a newline. Any other type returns a Decoded
    // with ok false.
    if (output("soxi -t " + quoted(path)) != soxType + "\n")
        return {};
    const int rate = std::atoi(output("soxi -r " + quoted(path)).c_str());
    const int channels = std::atoi(output("soxi -c " + quoted(path)).c_str());
    return rawFloats(output("sox -q " + quoted(path) + " -t f32 -"), rate, channels);
}

// Upward crossings per second of channel `c` between seconds `from` and `to`;
// the band around zero keeps coding noise from adding crossings.
double frequency(const Decoded& decoded, int c, double from, double to) {
    // The window is converted to frames; for example, 0.25 s at 44100 Hz starts at frame 11025.
    const size_t first = size_t(from * decoded.rate);
    const size_t last = std::min(decoded.frames(), size_t(to * decoded.rate));
    int crossings = 0;
    bool below = false;
    double firstAt = 0, lastAt = 0;
    for (size_t i = first; i < last; ++i) {
        const float v = decoded.samples[i * size_t(decoded.channels) + size_t(c)];
        // A crossing counts only after the signal dips below -0.05 and then rises above 0.05. At
        // an amplitude of 0.5 this band lies well inside the wave.
        if (v < -0.05f) {
            below = true;
        } else if (below && v > 0.05f) {
            below = false;
            (crossings++ == 0 ? firstAt : lastAt) = double(i);
        }
    }
    // Counts whole periods between the first and last crossing. For example, 11 crossings spanning
    // 1000 samples at 44100 Hz give 10 * 44100 / 1000 = 441 Hz. With fewer than two crossings the
    // result is 0.
    return crossings < 2 ? 0 : (crossings - 1) * decoded.rate / (lastAt - firstAt);
}

double levelDb(const Decoded& decoded, int c, double from, double to) {
    const size_t first = size_t(from * decoded.rate);
    const size_t last = std::min(decoded.frames(), size_t(to * decoded.rate));
    double sum = 0;
    for (size_t i = first; i < last; ++i) {
        const double v = decoded.samples[i * size_t(decoded.channels) + size_t(c)];
        sum += v * v;
    }
    const double rms = last > first ? std::sqrt(sum / double(last - first)) : 0;
    // Silence gives an RMS of 0 and so a level of minus infinity, which fails any EXPECT_NEAR
    // around 0 dB.
    return 20 * std::log10(rms / (Amplitude / std::sqrt(2.0)));
}

struct Case {
    const char* name;
    int rate;
    int channels;
    int bits;
    Signal signal;
    int sndfileFormat;
    const char* soxType;
    // This is the rate the file carries, not the take's rate: Opus stores 44100 Hz as 48000 Hz and
    // 11025 Hz as 12000 Hz.
    int storedRate;
    // Frames the decoded length may differ by: a codec frame and the
    // encoder's delay, which not every decoder removes.
    int lengthTolerance;
};

constexpr int Flac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int Flac8 = SF_FORMAT_FLAC | SF_FORMAT_PCM_S8;
constexpr int Vorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
constexpr int Opus = SF_FORMAT_OGG | SF_FORMAT_OPUS;
constexpr int Mp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
// 20 ms packets and a look-ahead of 6.5 ms.
constexpr int opusTolerance(int rate) {
    // 26.5 ms in frames: 48000 * 265 / 10000 = 1272, and 12000 gives 318.
    return rate * 265 / 10000;
}
// 1152 frames and LAME's 576 plus the decoder's 529.
constexpr int Mp3Tolerance = 1152 + 1105;

class MciFileTypes : public testing::Test {
protected:
    void SetUp() override {
        mci::setAudioBackendFactory(server->factory());
        folder = fs::temp_directory_path() / ("mci-types-" + std::to_string(::getpid()));
        // Clears anything a run under the same process id left behind, so the file counts start
        // from an empty folder.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        mci::mciSendString("close all", nullptr, 0);
        mci::setAudioBackendFactory({});
        fs::remove_all(folder);
    }

    size_t filesInFolder() const {
        // Counts every entry in the folder, so stray temporary or partial files would also show in
        // the count.
        return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    std::shared_ptr<mci::FakeSoundServer> server = std::make_shared<mci::FakeSoundServer>();
    fs::path folder;
};

TEST_F(MciFileTypes, TheNameChoosesTheType) {
    const std::pair<const char*, int> cases[] = {
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8},
        {"b.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8},
        {"c.ogg", Vorbis},
        {"d.OGA", Vorbis},
        {"e.opus", Opus},
        {"f.Opus", Opus},
        {"g.mp3", Mp3},
        {"h.MP3", Mp3},
        {"i.WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"j.txt", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"no extension", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"k.mp3.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"l.wav.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8},
    };
    ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
    // An empty recording first, then one of the fake's signal.
    for (const bool empty : {true, false}) {
        if (!empty) {
            ASSERT_EQ(send("record capture").code, 0);
            server->capture(5000);
            ASSERT_EQ(send("stop capture").code, 0);
        }
        for (const auto& [name, format] : cases) {
            SCOPED_TRACE(name);
            ASSERT_EQ(send("save capture " + (folder / name).string()).code, 0);
            const Decoded decoded = readWithSndfile(folder / name);
            ASSERT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.format, format);
            // These expectations make a new waveaudio device record at 11025 Hz, which Opus stores
            // as 12000 Hz. That is why 5000 frames decode to about 5000 * 12000 / 11025 ≈ 5442.
            EXPECT_EQ(decoded.rate, format == Opus ? 12000 : 11025);
            // An empty take is a frame of silence where the type cannot be empty;
            // an MP3 decoder gives the padding of a codec frame.
            if (empty && format != Mp3)
                EXPECT_LE(decoded.frames(), 1u);
            if (!empty && format != Mp3)
                EXPECT_NEAR(long(decoded.frames()), format == Opus ? 5442 : 5000, 1);
        }
    }
    // The second pass overwrites each name, so the folder ends with exactly one file per case.
    EXPECT_EQ(filesInFolder(), std::size(cases));
}

TEST_F(MciFileTypes, FailedCompressedSaveKeepsTheOldFile) {
    ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
    ASSERT_EQ(send("record capture").code, 0);
    server->capture(20000);
    ASSERT_EQ(send("stop capture").code, 0);
    // The spool loses the end of the recording, so the encoder runs dry midway.
    const fs::path spool =
        fs::directory_iterator(fs::path(std::getenv("XDG_CACHE_HOME")) / "echotrap")->path();
    // Cutting the spool to 10000 bytes leaves it shorter than the 20000 recorded frames, so every
    // compressed save reads past its end.
    fs::resize_file(spool, 10000);
    for (const char* name : {"old.flac", "old.ogg", "old.opus", "old.mp3"}) {
        SCOPED_TRACE(name);
        std::ofstream(folder / name) << "old contents";
        EXPECT_EQ(send("save capture " + (folder / name).string()).code, mci::CannotSaveFile);
        std::ifstream in(folder / name);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "old contents");
    }
    // A save into a folder that does not exist fails too, and it creates nothing, so the folder
    // still holds only the four old files.
    EXPECT_EQ(send("save capture " + (folder / "missing" / "a.flac").string()).code,
              mci::CannotSaveFile);
    EXPECT_EQ(filesInFolder(), 4u);
}

TEST_F(MciFileTypes, SavedTakesDecodeToTheirSignal) {
    const Case cases[] = {
        {"tone.flac", 44100, 2, 16, Signal::Tone, Flac16, "flac", 44100, 0},
        {"sweep.flac", 8000, 1, 8, Signal::Sweep, Flac8, "flac", 8000, 0},
        {"tone.ogg", 48000, 2, 16, Signal::Tone, Vorbis, "vorbis", 48000, 2048},
        {"sweep.oga", 22050, 1, 16, Signal::Sweep, Vorbis, "vorbis", 22050, 2048},
        {"tone8.ogg", 11025, 1, 8, Signal::Tone, Vorbis, "vorbis", 11025, 2048},
        {"tone.opus", 44100, 2, 16, Signal::Tone, Opus, "opus", 48000, opusTolerance(48000)},
        {"sweep.opus", 11025, 1, 8, Signal::Sweep, Opus, "opus", 12000, opusTolerance(12000)},
        {"sweep48.opus", 48000, 2, 16, Signal::Sweep, Opus, "opus", 48000, opusTolerance(48000)},
        {"tone.mp3", 6000, 1, 16, Signal::Tone, Mp3, "mp3", 8000, Mp3Tolerance},
        {"sweep.mp3", 44100, 2, 16, Signal::Sweep, Mp3, "mp3", 44100, Mp3Tolerance},
        {"tone8.mp3", 11025, 2, 8, Signal::Tone, Mp3, "mp3", 11025, Mp3Tolerance},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mci::AudioFormat format{c.rate, c.channels, c.bits};
        const std::vector<char> bytes = take(c.signal, format);
        // Builds a spool directly, without a device: one insert at 0 of the whole take, closed
        // with the frame size, and then written from all of its pieces.
        std::unique_ptr<mci::Spool> spool = mci::Spool::create();
        ASSERT_TRUE(spool);
        spool->beginInsert(0);
        ASSERT_TRUE(spool->append(bytes.data(), bytes.size()));
        spool->endInsert(format.frameBytes());
        const fs::path file = folder / c.name;
        ASSERT_EQ(mci::writeWaveFile(file, format, spool.get(), spool->pieces()), 0);

        const Decoded bySndfile = readWithSndfile(file);
        ASSERT_TRUE(bySndfile.ok);
        EXPECT_EQ(bySndfile.format, c.sndfileFormat);
        EXPECT_EQ(bySndfile.rate, c.storedRate);
        const Decoded byTools = readWithTools(file, c.soxType, bySndfile.rate);
        ASSERT_TRUE(byTools.ok);
        EXPECT_EQ(byTools.rate, c.storedRate);

        // The expected length comes from the stored rate; sweep.opus, for example, expects 2 *
        // 12000 = 24000 frames.
        const long expectedFrames = std::lround(Seconds * c.storedRate);
        for (const auto& [reader, decoded] :
             {std::pair{"libsndfile", &bySndfile}, std::pair{c.soxType, &byTools}}) {
            SCOPED_TRACE(reader);
            ASSERT_EQ(decoded->channels, c.channels);
            EXPECT_NEAR(long(decoded->frames()), expectedFrames, c.lengthTolerance);
            for (int ch = 0; ch < c.channels; ++ch) {
                // The window from 0.25 s to 1.75 s skips the start and end, where codec delay and
                // padding sit.
                EXPECT_NEAR(levelDb(*decoded, ch, 0.25, 1.75), 0, 1) << "channel " << ch;
                if (c.signal == Signal::Tone) {
                    EXPECT_NEAR(frequency(*decoded, ch, 0.25, 1.75), toneHz(ch), toneHz(ch) / 100)
                        << "channel " << ch;
                } else {
                    // The rise between two points does not depend on the codec's delay.
                    const double rise =
                        frequency(*decoded, ch, 1.4, 1.6) - frequency(*decoded, ch, 0.4, 0.6);
                    // For channel 1 this is 1462.5 - 787.5 = 675 Hz, with a tolerance of 20.25 Hz;
                    // for channel 0 it is 975 - 525 = 450 Hz.
                    const double expected = sweepHz(ch, 1.5) - sweepHz(ch, 0.5);
                    EXPECT_NEAR(rise, expected, expected * 0.03) << "channel " << ch;
                }
            }
        }
    }
}

} // namespace
