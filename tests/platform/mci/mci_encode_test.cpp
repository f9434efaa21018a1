// A take encoded while it is recorded: the file it places at the save is the one
// a save of the same take writes, wherever the encoder stood at the stop.
#include "FakeAudioBackend.h"
#include "MciTestSupport.h"
#include "platform/mci/WaveFile.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> partFiles(const fs::path& folder) {
    std::vector<fs::path> parts;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".part")
            parts.push_back(entry.path());
    }
    return parts;
}

ino_t inode(const fs::path& path) {
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string contents(const fs::path& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

// What a player hears: the decoded samples, as libsndfile gives them.
std::vector<float> decoded(const fs::path& path, SF_INFO& info) {
    info = {};
    std::vector<float> samples;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return samples;
    std::vector<float> chunk(4096 * size_t(info.channels));
    for (sf_count_t n; (n = sf_readf_float(file, chunk.data(), 4096)) > 0;)
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + n * info.channels);
    sf_close(file);
    return samples;
}

std::string formatCommand(const mci::AudioFormat& f) {
    return "set a alignment " + std::to_string(f.frameBytes()) + " bitspersample " +
           std::to_string(f.bits) + " samplespersec " + std::to_string(f.rate) + " channels " +
           std::to_string(f.channels) + " bytespersec " + std::to_string(f.bytesPerSecond());
}

class TakeEncoding : public ::testing::Test {
protected:
    void SetUp() override {
        mci::setAudioBackendFactory(server->factory());
        folder = fs::temp_directory_path() / ("mci-encode-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        send("close all");
        fs::remove_all(folder);
        mci::setAudioBackendFactory({});
    }

    std::shared_ptr<mci::FakeSoundServer> server = std::make_shared<mci::FakeSoundServer>();
    fs::path folder;
};

struct Case {
    const char* extension;
    mci::AudioFormat format;
    size_t frames; // recorded before the stop, all at once: the encoder is behind
    // Vorbis and Opus streams carry a random serial number: their samples compare.
    bool sameBytes;
};

// Encoded while recorded, then saved: the file placed is the encoder's (the very
// file it wrote), and it is the file a save of the same take writes.
TEST_F(TakeEncoding, PlacesTheFileASaveWouldWrite) {
    const Case cases[] = {
        {".wav", {44100, 2, 16}, 200'000, true},
        {".flac", {44100, 2, 16}, 200'000, true},
        {".flac", {11025, 1, 8}, 70'000, true},
        {".ogg", {44100, 2, 16}, 150'000, false},
        {".opus", {44100, 2, 16}, 150'000, false},
        {".opus", {22050, 1, 8}, 70'000, false},
        {".mp3", {44100, 2, 16}, 150'000, true},
        {".mp3", {11025, 1, 16}, 3'000, true}, // less than a chunk
        {".flac", {44100, 2, 16}, 0, true},    // nothing recorded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.format.rate) + " " +
                     std::to_string(c.format.bits) + " " + std::to_string(c.frames));
        ASSERT_EQ(send("open new type waveaudio alias a").code, 0);
        ASSERT_EQ(send(formatCommand(c.format)).code, 0);
        ASSERT_EQ(send("encode a \"" + (folder / "like").string() + c.extension + "\"").code, 0);
        ASSERT_EQ(send("record a").code, 0);
        server->capture(c.frames);
        const std::vector<fs::path> parts = partFiles(folder);
        ASSERT_EQ(parts.size(), 1u) << "encoding into a temporary file beside the target";
        const ino_t encoding = inode(parts[0]);
        ASSERT_EQ(send("stop a").code, 0);

        const fs::path encoded = folder / (std::string("encoded") + c.extension);
        const fs::path saved = folder / (std::string("saved") + c.extension);
        ASSERT_EQ(send("save a " + encoded.string()).code, 0);
        EXPECT_EQ(inode(encoded), encoding) << "the encoder's file was placed";
        EXPECT_DOUBLE_EQ(mci::saveProgress(), c.frames > 0 ? 1.0 : 0.0);
        ASSERT_EQ(send("save a " + saved.string()).code, 0);
        EXPECT_TRUE(partFiles(folder).empty());

        if (c.sameBytes) {
            EXPECT_EQ(contents(encoded), contents(saved));
        }
        SF_INFO encodedInfo, savedInfo;
        const std::vector<float> encodedSamples = decoded(encoded, encodedInfo);
        EXPECT_EQ(encodedSamples, decoded(saved, savedInfo));
        EXPECT_EQ(encodedInfo.samplerate, savedInfo.samplerate);
        EXPECT_EQ(encodedInfo.channels, c.format.channels);
        if (c.frames > 0 && std::string(c.extension) != ".opus" &&
            std::string(c.extension) != ".mp3") {
            EXPECT_EQ(size_t(encodedInfo.frames), c.frames);
        }
        send("close a");
        fs::remove(encoded);
        fs::remove(saved);
    }
}

// A save into another type, a save while recording, and a recording added to a
// take already held all write from the recording; the encoder's file goes.
TEST_F(TakeEncoding, OtherSavesWriteFromTheRecording) {
    const mci::AudioFormat format{22050, 2, 16};
    ASSERT_EQ(send("open new type waveaudio alias a").code, 0);
    ASSERT_EQ(send(formatCommand(format)).code, 0);
    ASSERT_EQ(send("encode a " + (folder / "like.ogg").string()).code, 0);
    ASSERT_EQ(send("record a").code, 0);
    std::vector<char> recorded = server->capture(100'000);
    ASSERT_EQ(send("save a " + (folder / "while.ogg").string()).code, 0);
    EXPECT_EQ(partFiles(folder).size(), 1u) << "the encoding goes on";
    const std::vector<char> more = server->capture(50'000);
    recorded.insert(recorded.end(), more.begin(), more.end());
    ASSERT_EQ(send("stop a").code, 0);
    ASSERT_EQ(send("save a " + (folder / "other.wav").string()).code, 0);
    EXPECT_EQ(readWave(folder / "other.wav").data, recorded);
    EXPECT_EQ(partFiles(folder).size(), 1u) << "still there for a save in its type";

    // Recording on at the end: the take is no longer what was encoded.
    ASSERT_EQ(send("seek a to end").code, 0);
    ASSERT_EQ(send("record a").code, 0);
    EXPECT_TRUE(partFiles(folder).empty());
    const std::vector<char> last = server->capture(30'000);
    recorded.insert(recorded.end(), last.begin(), last.end());
    ASSERT_EQ(send("stop a").code, 0);
    ASSERT_EQ(send("save a " + (folder / "all.ogg").string()).code, 0);
    ASSERT_EQ(send("save a " + (folder / "all.wav").string()).code, 0);
    EXPECT_EQ(readWave(folder / "all.wav").data, recorded);
    SF_INFO info;
    EXPECT_EQ(decoded(folder / "all.ogg", info).size(), recorded.size() / 2);

    // Refused where a save would be refused; an empty name stops encoding.
    EXPECT_EQ(send("encode a " + (mci::Spool::folder() / "x.flac").string()).code,
              mci::InRecordingsFolder);
    EXPECT_EQ(send("encode a " + folder.string()).code, mci::NotAFile);
    EXPECT_EQ(send("encode a").code, 0);
}

// A take that stops long before its encoder has caught up: the save waits for
// it, telling how far it has come, and the file is whole.
TEST_F(TakeEncoding, StopWhileTheEncoderIsFarBehind) {
    const mci::AudioFormat format{44100, 2, 16};
    ASSERT_EQ(send("open new type waveaudio alias a").code, 0);
    ASSERT_EQ(send(formatCommand(format)).code, 0);
    ASSERT_EQ(send("encode a " + (folder / "like.opus").string()).code, 0);
    ASSERT_EQ(send("record a").code, 0);
    const size_t frames = 90 * 44100;
    server->capture(frames, 44100);
    ASSERT_EQ(send("stop a").code, 0);
    std::atomic<bool> saving{true};
    double seen = 0;
    std::thread watch([&] {
        while (saving) {
            const double progress = mci::saveProgress();
            if (progress > 0 && progress < 1)
                seen = progress;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const fs::path file = folder / "take.opus";
    EXPECT_EQ(send("save a " + file.string()).code, 0);
    saving = false;
    watch.join();
    EXPECT_GT(seen, 0.0) << "progress shown while it caught up";
    SF_INFO info;
    const std::vector<float> samples = decoded(file, info);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_NEAR(double(samples.size() / 2) / 48000, double(frames) / 44100, 0.05);
    EXPECT_TRUE(partFiles(folder).empty());
}

// A long FLAC take saved by hand is coded in two parts at once and joined: the
// file is the one a single encoder writes (the one encoded during the take), but
// for the MD5 signature of its audio, which it leaves "not known".
TEST_F(TakeEncoding, FlacSavedInHalvesIsTheFileOfOneEncoder) {
    const struct {
        mci::AudioFormat format;
        size_t frames;
    } cases[] = {
        {{44100, 2, 16}, 1'300'000}, // parts of about ten chunks each
        {{11025, 1, 8}, 1'100'000},  // the second part the longer
        {{48000, 2, 16}, 2'000'000}, // frame numbers of three bytes in the second part
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format.rate) + " " + std::to_string(c.frames));
        ASSERT_EQ(send("open new type waveaudio alias a").code, 0);
        ASSERT_EQ(send(formatCommand(c.format)).code, 0);
        ASSERT_EQ(send("record a").code, 0);
        const std::vector<char> recorded = server->capture(c.frames, 65536);
        ASSERT_EQ(send("stop a").code, 0);
        const fs::path halves = folder / "halves.flac";
        const fs::path whole = folder / "whole.flac";
        ASSERT_EQ(send("save a " + halves.string()).code, 0);
        send("close a");

        // The same take, encoded while recorded by one encoder.
        ASSERT_EQ(send("open new type waveaudio alias b").code, 0);
        ASSERT_EQ(send("set b" + formatCommand(c.format).substr(5)).code, 0);
        ASSERT_EQ(send("encode b " + (folder / "like.flac").string()).code, 0);
        ASSERT_EQ(send("record b").code, 0);
        server->deliver(recorded);
        ASSERT_EQ(send("stop b").code, 0);
        ASSERT_EQ(send("save b " + whole.string()).code, 0);
        send("close b");

        std::string joined = contents(halves);
        std::string single = contents(whole);
        ASSERT_EQ(joined.size(), single.size());
        // STREAMINFO's MD5 signature: its last 16 bytes.
        constexpr size_t Signature = 8 + 34 - 16;
        EXPECT_EQ(joined.substr(Signature, 16), std::string(16, '\0'));
        EXPECT_NE(single.substr(Signature, 16), std::string(16, '\0'));
        joined.erase(Signature, 16);
        single.erase(Signature, 16);
        EXPECT_TRUE(joined == single) << "the frames and the rest of STREAMINFO";
        SF_INFO info;
        EXPECT_EQ(decoded(halves, info).size(), c.frames * size_t(c.format.channels));
        fs::remove(halves);
        fs::remove(whole);
    }
}

} // namespace
