/*
 * Tests for the textual command layer of a waveaudio device, run against a fake sound server. Most
 * tests open a device by alias with command strings, make the fake deliver, drop or play audio,
 * and then check replies, error codes, the spool files in the cache folder and the WAV files that
 * save writes. The fixture installs the fake's backend factory before any command runs and gives
 * each process its own scratch folder. Audio recorded between record and stop is inserted at the
 * current position, and status reports position and length in the current time format. A few tests
 * call the tokenizer, escaping, error-text and spool helpers directly, without the fixture.
 */
#include "FakeAudioBackend.h"
#include "MciTestSupport.h"
#include "platform/mci/CommandLine.h"
#include "platform/mci/Spool.h"
#include "platform/mci/WaveFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Opens a device with the default format: mono, 8 bits, 11025 samples a second. Most tests start
// with this command, and the default format makes one frame one byte.
const char* const Open = "open new type waveaudio alias capture";
// A complete, consistent format with 4-byte frames: 2 channels × 16 bits, and 44100 × 4 = 176400
// bytes a second. The set test shows that inconsistent combinations are refused.
const char* const Stereo16 =
    "set capture alignment 4 bitspersample 16 samplespersec 44100 channels 2 bytespersec 176400";

// Every fixture test talks to the same fake server, which is created along with the fixture, so
// each test starts from a fresh fake.
class MciDevice : public testing::Test {
protected:
    void SetUp() override {
        // The factory has to be in place before any command reaches the device layer, since record
        // and play get their streams from it.
        mci::setAudioBackendFactory(server->factory());
        // The process id in the folder name keeps test runs in separate processes out of each
        // other's files. remove_all first clears anything left by an earlier run that had the same
        // id.
        folder = fs::temp_directory_path() / ("mci-device-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        // Every device is closed before the factory is taken away, so no open device is left
        // holding a stream from the fake. Closing also removes the spools of devices not told to
        // keep them.
        mci::mciSendString("close all", nullptr, 0);
        // An empty factory leaves no backend installed for tests that follow.
        mci::setAudioBackendFactory({});
        fs::remove_all(folder);
    }

    // Records `frames` frames of the fake's signal at the current position.
    std::vector<char> record(size_t frames) {
        // Starts recording at the current position. The frames come from the fake's capture call,
        // which returns the bytes it delivered so that callers can compare them with the saved
        // file.
        EXPECT_EQ(send("record capture").code, 0);
        std::vector<char> bytes = server->capture(frames);
        EXPECT_EQ(send("stop capture").code, 0);
        return bytes;
    }

    // The spool folder is a fixed subfolder of the folder that XDG_CACHE_HOME names. Tests read it
    // to count spool files and to aim saves at it.
    static fs::path spoolFolder() { return fs::path(std::getenv("XDG_CACHE_HOME")) / "echotrap"; }
    static size_t spoolFiles() {
        std::error_code error;
        size_t n = 0;
        // A folder that does not exist sets the error and ends the loop, so the count is 0 rather
        // than an exception.
        for (auto it = fs::directory_iterator(spoolFolder(), error); !error && it != fs::end(it);
             ++it)
            ++n;
        return n;
    }

    // A shared pointer, because the factory installed in SetUp holds the server too.
    std::shared_ptr<mci::FakeSoundServer> server = std::make_shared<mci::FakeSoundServer>();
    fs::path folder;
};

TEST_F(MciDevice, NewElementHasDefaultsAndDeviceNumbers) {
    // Device numbers are handed out in order from 1, and the open command replies with the number.
    EXPECT_EQ(send(Open).reply, "1");
    EXPECT_EQ(send("open new type waveaudio alias other").reply, "2");
    const std::pair<const char*, const char*> expected[] = {
        {"mode", "stopped"},      {"length", "0"},        {"position", "0"},
        {"channels", "1"},        {"bitspersample", "8"}, {"samplespersec", "11025"},
        {"bytespersec", "11025"}, {"alignment", "1"},     {"time format", "milliseconds"},
    };
    for (const auto& [item, reply] : expected) {
        const Sent sent = send(std::string("status capture ") + item);
        EXPECT_EQ(sent.code, 0) << item;
        EXPECT_EQ(sent.reply, reply) << item;
    }
    EXPECT_EQ(send("close capture").code, 0);
    EXPECT_EQ(send("status capture mode").code, mci::DeviceNotOpen);
    // The freed number is given out again.
    EXPECT_EQ(send(Open).reply, "1");
    EXPECT_EQ(send("close all").code, 0);
    // Close all reaches every device, including the one opened under another alias.
    EXPECT_EQ(send("status other mode").code, mci::DeviceNotOpen);
    EXPECT_EQ(send("close all").code, 0);
}

TEST_F(MciDevice, VerbsKeywordsAndAliasesIgnoreCase) {
    // Verbs, keywords and the alias are matched case-insensitively. The alias keeps the spelling
    // it was opened with, but the lookups that follow use lower case.
    EXPECT_EQ(send("OPEN New TYPE WaveAudio ALIAS Capture").code, 0);
    EXPECT_EQ(send("SET CAPTURE Alignment 4 BitsPerSample 16 SamplesPerSec 44100 Channels 2 "
                   "BytesPerSec 176400")
                  .code,
              0);
    EXPECT_EQ(send("Set capture TIME FORMAT Bytes").code, 0);
    EXPECT_EQ(send("STATUS capture MODE").reply, "stopped");
    // The time format reply is always lower case, whatever case the set command used.
    EXPECT_EQ(send("status CAPTURE time format").reply, "bytes");
    EXPECT_EQ(send("status capture channels").reply, "2");
    // An alias that differs only in case counts as a duplicate.
    EXPECT_EQ(send("open new type waveaudio alias CAPTURE").code, mci::DuplicateAlias);
}

TEST_F(MciDevice, ErrorCodes) {
    ASSERT_EQ(send(Open).code, 0);
    // Each pair is a command and the code it must fail with. The list covers empty input, unknown
    // verbs and keywords, missing values, non-numeric and negative integers, positions past the
    // end of an empty recording, an unterminated quote and a missing file name.
    const std::pair<const char*, int> cases[] = {
        {"", mci::UnrecognizedCommand},
        {"frobnicate capture", mci::UnrecognizedCommand},
        {"open new type waveaudio", mci::NoAlias},
        {"open new type waveaudio alias capture", mci::DuplicateAlias},
        {"open new alias x", mci::MissingParameter},
        {"open new type waveaudio alias", mci::MissingParameter},
        {"open new type cdaudio alias x", mci::DeviceNotOpen},
        {"open new type waveaudio alias x loudly", mci::UnrecognizedKeyword},
        {"status", mci::MissingParameter},
        {"status nothing mode", mci::DeviceNotOpen},
        {"close nothing", mci::DeviceNotOpen},
        {"status capture", mci::MissingParameter},
        {"status capture colour", mci::UnrecognizedKeyword},
        {"status capture mode now", mci::UnrecognizedKeyword},
        {"seek capture", mci::MissingParameter},
        {"seek capture to", mci::MissingParameter},
        {"seek capture towards start", mci::UnrecognizedKeyword},
        {"seek capture to 5000", mci::OutOfRange},
        {"seek capture to middle", mci::BadInteger},
        {"set capture", mci::MissingParameter},
        {"set capture channels", mci::MissingParameter},
        {"set capture channels two", mci::BadInteger},
        {"set capture channels -1", mci::BadInteger},
        {"set capture colour 1", mci::UnrecognizedKeyword},
        {"set capture time format", mci::MissingParameter},
        {"set capture time format fortnights", mci::UnrecognizedKeyword},
        {"record capture loudly", mci::UnrecognizedKeyword},
        {"stop capture now", mci::UnrecognizedKeyword},
        {"play capture from 1", mci::OutOfRange},
        {"play capture from", mci::MissingParameter},
        {"play capture at 0", mci::UnrecognizedKeyword},
        {"save capture", mci::FileNameRequired},
        {"save capture   ", mci::FileNameRequired},
        {"save capture \"a.wav", mci::NoClosingQuote},
        {"close capture now", mci::UnrecognizedKeyword},
    };
    // Each failure is checked on its own, with the command in the message so a mismatch can be
    // traced to its row.
    for (const auto& [command, code] : cases)
        EXPECT_EQ(send(command).code, code) << command;
    // None of the failures disturbed the device.
    EXPECT_EQ(send("status capture mode").reply, "stopped");
    // The format is still the default after a failed set, so no failed set left a partial change
    // behind.
    EXPECT_EQ(send("status capture samplespersec").reply, "11025");
}

// Each code reads as its own text, which a save fault or a failed start passes on
// to the user; a code without one says so with its number.
TEST(MciErrorText, EachCodeHasItsOwnText) {
    // Every named code, including NoError, must have its own text. None of those texts may start
    // the way an unknown code's text does.
    const int codes[] = {mci::NoError,
                         mci::UnrecognizedKeyword,
                         mci::UnrecognizedCommand,
                         mci::DeviceNotOpen,
                         mci::BadInteger,
                         mci::MissingParameter,
                         mci::UnsupportedFunction,
                         mci::Internal,
                         mci::OutOfRange,
                         mci::CannotSaveFile,
                         mci::DuplicateAlias,
                         mci::NoClosingQuote,
                         mci::FileNameRequired,
                         mci::NoAlias,
                         mci::NotApplicable,
                         mci::DeviceFailure,
                         mci::NotAFile,
                         mci::NameTooLong,
                         mci::InRecordingsFolder,
                         mci::NulInCommand};
    // The map goes from text to code, so a second code with the same text fails emplace and the
    // message names both codes.
    std::map<std::string, int> seen;
    for (const int code : codes) {
        const std::string text = mci::mciGetErrorString(code);
        // rfind with start position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(text.rfind("Unknown error", 0), std::string::npos) << code;
        const auto [where, added] = seen.emplace(text, code);
        EXPECT_TRUE(added) << code << " reads as " << where->second << ": " << text;
    }
    // Codes without a name, including negative ones, are reported with their number.
    EXPECT_EQ(mci::mciGetErrorString(1), "Unknown error 1.");
    EXPECT_EQ(mci::mciGetErrorString(-7), "Unknown error -7.");
}

TEST_F(MciDevice, ReplyAreaRules) {
    ASSERT_EQ(send(Open).code, 0);
    // The area is 16 bytes, and each case fills it with 'x' first so it is plain which bytes the
    // call wrote.
    char area[16];

    // A reply is cut to capacity - 1 characters; what lies beyond is left alone.
    std::memset(area, 'x', sizeof area);
    // With capacity 4, the reply "11025" is cut to three characters and a NUL. Byte 4 keeps its
    // 'x'.
    EXPECT_EQ(mci::mciSendString("status capture samplespersec", area, 4), 0);
    EXPECT_STREQ(area, "110");
    EXPECT_EQ(area[4], 'x');

    // A longer area keeps its tail after the NUL.
    std::memset(area, 'x', sizeof area);
    EXPECT_EQ(mci::mciSendString("status capture mode", area, sizeof area), 0);
    EXPECT_STREQ(area, "stopped");
    // "stopped" has seven characters, so the NUL sits at index 7 and index 8 is untouched.
    EXPECT_EQ(area[8], 'x');

    // Failure leaves the area empty.
    std::memset(area, 'x', sizeof area);
    EXPECT_EQ(mci::mciSendString("status capture colour", area, sizeof area),
              mci::UnrecognizedKeyword);
    // On failure only the first byte is cleared to NUL.
    EXPECT_EQ(area[0], '\0');

    std::memset(area, 'x', sizeof area);
    // Capacity 1 leaves room for the terminator alone, so the reply is empty and the next byte is
    // untouched.
    EXPECT_EQ(mci::mciSendString("status capture mode", area, 1), 0);
    EXPECT_EQ(area[0], '\0');
    EXPECT_EQ(area[1], 'x');

    // Without a reply area (or with capacity 0) commands still work and write nothing.
    EXPECT_EQ(mci::mciSendString("set capture time format bytes", nullptr, 0), 0);
    std::memset(area, 'x', sizeof area);
    // Capacity 0 writes nothing at all, not even a NUL. The status is still answered, as send
    // confirms below.
    EXPECT_EQ(mci::mciSendString("status capture time format", area, 0), 0);
    EXPECT_EQ(area[0], 'x');
    EXPECT_EQ(send("status capture time format").reply, "bytes");
}

TEST_F(MciDevice, SetChecksTheWholeFormat) {
    ASSERT_EQ(send(Open).code, 0);
    // Each case gives the set arguments, the code expected, and the channels, bits and rate
    // reported afterwards.
    struct Case {
        const char* args;
        int code;
        // A failed set leaves the last accepted format, "2 8 8000", in place. Each failing case
        // therefore expects that string.
        const char* format; // channels, bits and rate afterwards
    };
    // Among the accepted sample rates, 6000 passes while 1000 and 400000 fail. Among the rest, a
    // mismatched alignment (2 where 2 channels × 2 bytes need 4) or byte rate (88200 where 44100 ×
    // 4 = 176400) is refused.
    const Case cases[] = {
        {"alignment 4 bitspersample 16 samplespersec 44100 channels 2 bytespersec 176400", 0,
         "2 16 44100"},
        {"alignment 1 bitspersample 8 samplespersec 11025 channels 1 bytespersec 11025", 0,
         "1 8 11025"},
        {"alignment 2 bitspersample 16 samplespersec 22050 channels 1 bytespersec 44100", 0,
         "1 16 22050"},
        {"alignment 2 bitspersample 8 samplespersec 8000 channels 2 bytespersec 16000", 0,
         "2 8 8000"},
        // Formats that cannot be written as PCM WAV.
        {"alignment 2 bitspersample 12 samplespersec 8000 channels 1 bytespersec 16000", 282,
         "2 8 8000"},
        {"alignment 2 bitspersample 20 samplespersec 8000 channels 1 bytespersec 16000", 282,
         "2 8 8000"},
        {"alignment 0 bitspersample 4 samplespersec 6000 channels 1 bytespersec 0", 282,
         "2 8 8000"},
        // Inconsistent or impossible values.
        {"alignment 2 bitspersample 16 samplespersec 44100 channels 2 bytespersec 176400", 282,
         "2 8 8000"},
        {"alignment 4 bitspersample 16 samplespersec 44100 channels 2 bytespersec 88200", 282,
         "2 8 8000"},
        {"alignment 3 bitspersample 8 samplespersec 11025 channels 3 bytespersec 33075", 282,
         "2 8 8000"},
        {"alignment 1 bitspersample 8 samplespersec 1000 channels 1 bytespersec 1000", 282,
         "2 8 8000"},
        {"alignment 1 bitspersample 8 samplespersec 400000 channels 1 bytespersec 400000", 282,
         "2 8 8000"},
        {"alignment 1 bitspersample 8 samplespersec 6000 channels 1 bytespersec 6000", 0,
         "1 8 6000"},
    };
    // Channels, bits and rate are read back after every case. A failed set is checked for leaving
    // all three unchanged, not only for its code.
    for (const Case& c : cases) {
        EXPECT_EQ(send(std::string("set capture ") + c.args).code, c.code) << c.args;
        const std::string now = send("status capture channels").reply + " " +
                                send("status capture bitspersample").reply + " " +
                                send("status capture samplespersec").reply;
        EXPECT_EQ(now, c.format) << c.args;
    }
    // Items left out are derived from the ones given.
    EXPECT_EQ(send("set capture channels 2 bitspersample 16").code, 0);
    // The last case left the rate at 6000. Two channels of 16 bits give 4-byte frames, so
    // bytespersec becomes 6000 × 4 = 24000.
    EXPECT_EQ(send("status capture bytespersec").reply, "24000");
}

TEST_F(MciDevice, FormatOfARecordingCannotChange) {
    ASSERT_EQ(send(Open).code, 0);
    // Once the recording holds frames its format is fixed. The change to Stereo16 is refused,
    // while restating the default that the recording already has succeeds.
    record(100);
    EXPECT_EQ(send(Stereo16).code, mci::NotApplicable);
    EXPECT_EQ(send("status capture channels").reply, "1");
    // Restating the same format is harmless.
    EXPECT_EQ(
        send("set capture alignment 1 bitspersample 8 samplespersec 11025 channels 1 bytespersec "
             "11025")
            .code,
        0);
}

TEST_F(MciDevice, RecordingGrowsAndStopsAtTheEnd) {
    ASSERT_EQ(send(Open).code, 0);
    // A seek on an empty recording to start is accepted, and record then begins at position 0.
    ASSERT_EQ(send("seek capture to start").code, 0);
    ASSERT_EQ(send(Stereo16).code, 0);
    ASSERT_EQ(send("record capture").code, 0);
    EXPECT_EQ(send("status capture mode").reply, "recording");
    // Record hands the device's format to the server as rate, channels and bits.
    ASSERT_TRUE(server->captureFormat().has_value());
    EXPECT_EQ(*server->captureFormat(), (mci::AudioFormat{44100, 2, 16}));

    // 22050 frames at 44100 a second are 500 ms. Length and position both grow because recording
    // at the end moves the position with it.
    server->capture(22050);
    EXPECT_EQ(number("status capture length"), 500);
    EXPECT_EQ(number("status capture position"), 500);
    server->capture(22050);
    EXPECT_EQ(number("status capture length"), 1000);

    ASSERT_EQ(send("stop capture").code, 0);
    EXPECT_FALSE(server->capturing());
    EXPECT_EQ(send("status capture mode").reply, "stopped");
    EXPECT_EQ(number("status capture position"), 1000);
    ASSERT_EQ(send("set capture time format bytes").code, 0);
    // 44100 frames × 4 bytes give 176400 bytes, and in samples the length is 44100, one per frame.
    EXPECT_EQ(number("status capture length"), 176400);
    EXPECT_EQ(number("status capture position"), 176400);
    ASSERT_EQ(send("set capture time format samples").code, 0);
    EXPECT_EQ(number("status capture length"), 44100);
}

TEST_F(MciDevice, MillisecondsRoundToNearest) {
    ASSERT_EQ(send(Open).code, 0);
    ASSERT_EQ(send(Stereo16).code, 0);
    // 44100 frames per second: 22 frames are 0.4989 ms, 23 frames 0.5215 ms.
    const std::pair<size_t, long long> cases[] = {{4410, 100}, {22, 100}, {1, 101}, {4410, 201}};
    size_t frames = 0;
    for (const auto& [more, ms] : cases) {
        record(more);
        frames += more;
        EXPECT_EQ(number("status capture length"), ms) << frames;
    }
    // A position in milliseconds lands on the nearest frame.
    ASSERT_EQ(send("seek capture to 100").code, 0);
    ASSERT_EQ(send("set capture time format bytes").code, 0);
    EXPECT_EQ(number("status capture position"), 4410 * 4);
    // 4411 bytes is not a multiple of the 4-byte frame, so the position drops to 4408, the start
    // of frame 1102.
    ASSERT_EQ(send("seek capture to 4411").code, 0); // not on a frame: down to one
    EXPECT_EQ(number("status capture position"), 4408);
}

TEST_F(MciDevice, RecordInsertsAtThePosition) {
    ASSERT_EQ(send(Open).code, 0);
    ASSERT_EQ(send(Stereo16).code, 0);
    ASSERT_EQ(send("set capture time format bytes").code, 0);
    // Timeline in bytes, 4 a frame. a is 4000 bytes at 0. b, 1200 bytes, goes in before it. c, 800
    // bytes, goes in at byte 2000, which lies 800 bytes into a. d, 400 bytes, goes at the end.
    // Total 1600 frames.
    const std::vector<char> a = record(1000);
    ASSERT_EQ(send("seek capture to start").code, 0);
    const std::vector<char> b = record(300);
    // Recording inserts at the position rather than overwriting, and the position ends after the
    // inserted bytes: 0 + 1200.
    EXPECT_EQ(number("status capture position"), 1200);
    ASSERT_EQ(send("seek capture to 2000").code, 0); // 500 frames into the recording
    const std::vector<char> c = record(200);
    // 2000 + 800 = 2800.
    EXPECT_EQ(number("status capture position"), 2800);
    ASSERT_EQ(send("seek capture to end").code, 0);
    const std::vector<char> d = record(100);
    EXPECT_EQ(number("status capture length"), 1600 * 4);

    // Builds the expected timeline in the same order of inserts as the recording, then compares it
    // with the saved data.
    std::vector<char> expected = b;
    expected.insert(expected.end(), a.begin(), a.end());
    expected.insert(expected.begin() + 2000, c.begin(), c.end());
    expected.insert(expected.end(), d.begin(), d.end());

    const fs::path file = folder / "inserted.wav";
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    const WaveContents wave = readWave(file);
    ASSERT_TRUE(wave.ok);
    EXPECT_TRUE(wave.data == expected);
}

TEST_F(MciDevice, NoServerAtRecordLeavesTheDeviceUsable) {
    ASSERT_EQ(send(Open).code, 0);
    // With the server unavailable, record fails with DeviceFailure. The device stays stopped with
    // no frames, and a later record works once the server is back.
    server->setAvailable(false);
    EXPECT_EQ(send("record capture").code, mci::DeviceFailure);
    EXPECT_EQ(send("status capture mode").reply, "stopped");
    EXPECT_EQ(number("status capture length"), 0);
    server->setAvailable(true);
    record(11025);
    // 11025 frames at the default 11025 Hz are 1000 ms.
    EXPECT_EQ(number("status capture length"), 1000);
}

TEST_F(MciDevice, ServerLostWhileRecordingKeepsTheRecording) {
    ASSERT_EQ(send(Open).code, 0);
    ASSERT_EQ(send("record capture").code, 0);
    const std::vector<char> before = server->capture(5000);
    // The crash stops the recording, but the 5000 bytes already received stay and can still be
    // saved. Record and play then fail because no server is left.
    server->crash();
    EXPECT_EQ(send("status capture mode").reply, "stopped");
    EXPECT_EQ(send("set capture time format bytes").code, 0);
    EXPECT_EQ(number("status capture length"), 5000);
    EXPECT_EQ(number("status capture position"), 5000);
    EXPECT_EQ(send("record capture").code, mci::DeviceFailure);
    EXPECT_EQ(send("play capture from 0").code, mci::DeviceFailure);
    const fs::path file = folder / "kept.wav";
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    EXPECT_TRUE(readWave(file).data == before);
}

TEST_F(MciDevice, InputChoiceReachesTheServerAtTheNextRecord) {
    using mci::CaptureSource;
    ASSERT_EQ(send(Open).code, 0);
    EXPECT_EQ(send("status capture input").reply, "default");
    // Each row is a command, its code, the input reported afterwards, and the source the server is
    // given at the next record.
    const struct {
        const char* command;
        int code;
        const char* input;
        CaptureSource recorded;
    } cases[] = {
        {"set capture input monitor", 0, "monitor", CaptureSource::OutputMonitor},
        {"set capture input default", 0, "default", CaptureSource::DefaultInput},
        {"SET capture INPUT Monitor", 0, "monitor", CaptureSource::OutputMonitor},
        {"set capture input microphone", mci::UnrecognizedKeyword, "monitor",
         CaptureSource::OutputMonitor},
        {"set capture input", mci::MissingParameter, "monitor", CaptureSource::OutputMonitor},
        {"set capture input default channels 3", mci::OutOfRange, "monitor",
         CaptureSource::OutputMonitor},
        {"set capture channels 2 input default", 0, "default", CaptureSource::DefaultInput},
    };
    // A record and stop pair after each command shows which source actually reaches the server,
    // not only what status reports.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(send(c.command).code, c.code);
        EXPECT_EQ(send("status capture input").reply, c.input);
        ASSERT_EQ(send("record capture").code, 0);
        EXPECT_EQ(server->captureSource(), c.recorded);
        ASSERT_EQ(send("stop capture").code, 0);
    }
    // A change while recording waits for the next record.
    ASSERT_EQ(send("record capture").code, 0);
    // The set succeeds while recording, but the running stream keeps DefaultInput from the last
    // row.
    EXPECT_EQ(send("set capture input monitor").code, 0);
    EXPECT_EQ(server->captureSource(), CaptureSource::DefaultInput);
}

TEST_F(MciDevice, InputNameIsTheServersNameOfTheChosenSource) {
    using mci::CaptureSource;
    ASSERT_EQ(send(Open).code, 0);
    server->setSourceDescription(CaptureSource::OutputMonitor, "Monitor of Speakers");
    server->setSourceDescription(CaptureSource::DefaultInput, "Microphone");
    // The name is the server's description of the chosen source, read at each query. A change to
    // the description during recording shows at once.
    EXPECT_EQ(send("status capture input name").reply, "Microphone");
    ASSERT_EQ(send("set capture input monitor").code, 0);
    EXPECT_EQ(send("status capture input name").reply, "Monitor of Speakers");
    ASSERT_EQ(send("record capture").code, 0);
    server->setSourceDescription(CaptureSource::OutputMonitor, "Monitor of Headphones");
    EXPECT_EQ(send("status capture input name").reply, "Monitor of Headphones");
    server->crash();
    // After a crash there is no server to name the source, so the name is empty. A crash does not
    // count as a lost input, which shows as "false".
    EXPECT_EQ(send("status capture input name").reply, "");
    EXPECT_EQ(send("status capture input lost").reply, "false");
}

TEST_F(MciDevice, ProgramChoiceIsKeptAndNamedAsTheServerDoes) {
    using mci::CaptureSource;
    ASSERT_EQ(send(Open).code, 0);
    // Each row is a command, its code, and the input and name reported afterwards. No program
    // streams exist yet, so the name is the text as typed, and a missing or empty program name
    // keeps the earlier choice.
    const struct {
        const char* command;
        int code;
        const char* input;
        const char* name;
    } cases[] = {
        {"set capture input program \"ALPHA\"", 0, "program", "ALPHA"},
        {"set capture input program", mci::MissingParameter, "program", "ALPHA"},
        {"set capture input program \"\"", mci::MissingParameter, "program", "ALPHA"},
        {"set capture input program \"Web Browser\"", 0, "program", "Web Browser"},
        {"set capture input program \"pacat\"", 0, "program", "pacat"},
        {"set capture input monitor", 0, "monitor", "Monitor of Fake Output"},
        {"set capture input program Alpha", 0, "program", "Alpha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(send(c.command).code, c.code);
        EXPECT_EQ(send("status capture input").reply, c.input);
        EXPECT_EQ(send("status capture input name").reply, c.name);
    }
    // While it plays, the server's spelling. The binary narrows the name to one
    // program and never stands for it: another program of that binary stays out.
    server->startProgramStream("alpha", "pacat");
    server->startProgramStream("Beta", "pacat");
    const struct {
        const char* command;
        const char* name;
        // Streams is the count of matched streams at record. Row 2 matches the binary
        // case-insensitively. With binary "paplay" nothing matches, so the name stays as typed. A
        // binary name given as a program name matches no program.
        int streams;
    } choices[] = {
        {"set capture input program \"ALPHA\"", "alpha", 1},
        {"set capture input program \"Alpha\" binary \"PACAT\"", "alpha", 1},
        {"set capture input program \"Alpha\" binary \"paplay\"", "Alpha", 0},
        {"set capture input program \"PaCat\"", "PaCat", 0},
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(send(c.command).code, 0);
        EXPECT_EQ(send("status capture input name").reply, c.name);
        ASSERT_EQ(send("record capture").code, 0);
        EXPECT_EQ(server->captureSource(), CaptureSource::Program);
        EXPECT_EQ(send("status capture input streams").reply, std::to_string(c.streams));
        ASSERT_EQ(send("stop capture").code, 0);
    }
    // After the last stop no program is being captured.
    EXPECT_EQ(server->capturedProgram(), std::nullopt);
    // A binary keyword needs a non-empty value, in the same way as the program keyword.
    EXPECT_EQ(send("set capture input program \"Alpha\" binary").code, mci::MissingParameter);
    EXPECT_EQ(send("set capture input program \"Alpha\" binary \"\"").code, mci::MissingParameter);
}

// A name from the server may hold anything: it travels through the list and the
// command exactly, and chooses that program alone among others of its binary.
TEST_F(MciDevice, AnyProgramNameIsListedAndChosenExactly) {
    ASSERT_EQ(send(Open).code, 0);
    // Samples as time format. The format is not checked in this test.
    ASSERT_EQ(send("set capture time format samples").code, 0);
    const std::string names[] = {
        "Radio \"X\"",
        "back\\slash \\\" \\t",
        "tab\there",
        "line\nfeed\r\n",
        "bell\x07 and delete\x7f",
        std::string(300, 'n') + "\"",
        "Радио Ёж 電台 🎵",
        "\"",
        " blanks around ",
    };
    // Each name gets three streams: the name itself, the name with a trailing blank, and its lower
    // case with a trailing tab. The two extra streams sit near the name, and the choice must
    // capture the exact one alone.
    for (const std::string& name : names) {
        SCOPED_TRACE(mci::escapedField(name));
        const int chosen = server->startProgramStream(name, "paplay");
        const int sibling = server->startProgramStream(name + " ", "paplay");
        const int blank = server->startProgramStream(mci::toLower(name) + "\t", "paplay");

        // 8192 bytes leave room for three escaped lines, including the 301-character name.
        std::vector<char> reply(8192);
        ASSERT_EQ(mci::mciSendString("status capture programs", reply.data(), int(reply.size())),
                  0);
        // One line a program, three fields a line.
        std::string listed;
        size_t lines = 0;
        std::istringstream list(reply.data());
        // Names may contain tabs and newlines, so each line holding exactly two tabs shows that
        // the fields are escaped. The first field is unescaped to find the line of this name.
        for (std::string line; std::getline(list, line); ++lines) {
            EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
            const std::string field = line.substr(0, line.find('\t'));
            if (mci::unescaped(field) == name)
                listed = field;
        }
        // Three streams with three distinct names give three lines.
        EXPECT_EQ(lines, 3u);
        ASSERT_FALSE(listed.empty());
        // The listed field goes back through unescaped and quotedWord into a command. This round
        // trip must select the original name byte for byte.
        ASSERT_EQ(send("set capture input program " + mci::quotedWord(mci::unescaped(listed)) +
                       " binary \"paplay\"")
                      .code,
                  0);
        ASSERT_EQ(send("record capture").code, 0);
        EXPECT_EQ(server->capturedProgram(), name);
        EXPECT_EQ(send("status capture input streams").reply, "1");
        ASSERT_EQ(send("stop capture").code, 0);
        // Ending all three streams gives the next name an empty list to start from.
        for (const int stream : {chosen, sibling, blank})
            server->endProgramStream(stream);
    }
}

// Escapes hold inside quoted words only; a backslash that starts none stays, so
// words written before there were escapes read as they did.
TEST(CommandLine, QuotedWordsReadTheirEscapes) {
    // Each row is a command, its tokenize code, and the words expected when that code is 0.
    const struct {
        const char* command;
        int code;
        std::vector<std::string> words;
    } cases[] = {
        {R"(set "a\"b" c\d)", 0, {"set", "a\"b", "c\\d"}},
        {R"("\\" "\t\n\r" "\x41\x7F")", 0, {"\\", "\t\n\r", "A\x7f"}},
        {R"("C:\dir\file" "\q" "\x4" "\xg1")", 0, {"C:\\dir\\file", "\\q", "\\x4", "\\xg1"}},
        {R"("ends in \")", mci::NoClosingQuote, {}},
        {R"("a\\" b)", 0, {"a\\", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<mci::Token> tokens;
        ASSERT_EQ(mci::tokenize(c.command, tokens), c.code);
        std::vector<std::string> words;
        for (const mci::Token& token : tokens)
            words.push_back(token.text);
        if (c.code == 0)
            EXPECT_EQ(words, c.words);
    }
    // Round trip: quotedWord must tokenize back to the same text, including the empty string and
    // control characters. escapedField must hold no tab or newline and unescape to the text.
    for (const std::string text : {"plain", "tab\tline\nfeed", "\\\"\\", "\x01\x1f", ""}) {
        std::vector<mci::Token> tokens;
        ASSERT_EQ(mci::tokenize(mci::quotedWord(text) + " next", tokens), 0);
        ASSERT_EQ(tokens.size(), 2u);
        EXPECT_EQ(tokens[0].text, text);
        const std::string field = mci::escapedField(text);
        EXPECT_EQ(field.find_first_of("\t\n"), std::string::npos);
        EXPECT_EQ(mci::unescaped(field), text);
    }
}

TEST_F(MciDevice, ProgramListHasOneLinePerProgram) {
    ASSERT_EQ(send(Open).code, 0);
    // With no program streams the reply is empty.
    EXPECT_EQ(send("status capture programs").reply, "");
    server->startProgramStream("Alpha", "pacat");
    server->startProgramStream("Web\nBrowser", "browser", "web-browser");
    // A second stream of Alpha adds no line, so programs are listed once each. The newline in a
    // name is escaped as a backslash and n, and a stream started without a third value has an
    // empty third field.
    server->startProgramStream("Alpha", "pacat");
    const Sent sent = send("status capture programs");
    EXPECT_EQ(sent.code, 0);
    // Lines are joined by a newline with none after the last one.
    EXPECT_EQ(sent.reply, "Alpha\tpacat\t\nWeb\\nBrowser\tbrowser\tweb-browser");
    EXPECT_EQ(send("status capture programs now").code, mci::UnrecognizedKeyword);
}

// The fake's programs play a constant each, 10 ms at a time in 16-bit stereo.
TEST_F(MciDevice, RecordsEveryStreamOfTheProgramAndNothingElse) {
    ASSERT_EQ(send(Open).code, 0);
    // Format, input and time format can be given in one set command.
    ASSERT_EQ(send(std::string(Stereo16) + " input program alpha time format samples").code, 0);
    // tenMs builds 441 stereo frames, 10 ms at 44100 Hz, with both channels holding value. Each
    // sample is written little-endian.
    auto tenMs = [](int16_t value) {
        std::vector<char> bytes;
        for (int i = 0; i < 441 * 2; ++i) {
            bytes.push_back(char(uint16_t(value) & 0xff));
            bytes.push_back(char(uint16_t(value) >> 8));
        }
        return bytes;
    };
    const int first = server->startProgramStream("Alpha", "pacat");
    const int beta = server->startProgramStream("Beta", "pacat");
    ASSERT_EQ(send("record capture").code, 0);
    EXPECT_EQ(send("status capture input streams").reply, "1");
    for (int i = 0; i < 20; ++i) {
        // A clock step of 10'000 pairs with each 10 ms block. Ten steps of 100'000 later make the
        // 1 s of silence counted below.
        server->advanceClock(10'000);
        server->programPlays(first, tenMs(1000));
        // Beta plays 7 throughout, and no frame of 7 may reach the recording.
        server->programPlays(beta, tenMs(7));
    }
    // A second stream joins; the program quits, and starts again a second later.
    const int second = server->startProgramStream("Alpha", "pacat");
    EXPECT_EQ(send("status capture input streams").reply, "2");
    for (int i = 0; i < 20; ++i) {
        server->advanceClock(10'000);
        // Two streams of the chosen program playing at once are summed: -3000 + 1000 gives -2000
        // in the recording.
        server->programPlays(second, tenMs(-3000));
        server->programPlays(first, tenMs(1000));
    }
    // With every stream of the program gone the recording keeps going. The quit is counted and the
    // clock keeps adding silence.
    server->quitProgram("Alpha");
    EXPECT_EQ(send("status capture input streams").reply, "0");
    EXPECT_EQ(send("status capture input quits").reply, "1");
    EXPECT_EQ(send("status capture mode").reply, "recording");
    for (int i = 0; i < 10; ++i)
        server->advanceClock(100'000);
    const int again = server->startProgramStream("Alpha", "pacat");
    server->advanceClock(10'000);
    server->programPlays(again, tenMs(500));
    ASSERT_EQ(send("stop capture").code, 0);
    EXPECT_EQ(send("status capture input streams").reply, "0");

    const fs::path file = folder / "alpha.wav";
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    const WaveContents wave = readWave(file);
    ASSERT_TRUE(wave.ok);
    // The left sample of each 4-byte frame, read little-endian and sign-extended through int16_t.
    std::vector<int> frames; // the left channel
    for (size_t i = 0; i + 3 < wave.data.size(); i += 4)
        frames.push_back(int16_t(uint16_t(uint8_t(wave.data[i]) | uint8_t(wave.data[i + 1]) << 8)));
    // 20 + 20 blocks of 441 frames, then 1 s of 44100 silent frames, then one block after the
    // restart.
    ASSERT_EQ(frames.size(), size_t(441 * 40 + 44100 + 441));
    auto count = [&](size_t from, size_t to, int value) {
        return size_t(std::count(frames.begin() + std::ptrdiff_t(from),
                                 frames.begin() + std::ptrdiff_t(to), value));
    };
    EXPECT_EQ(count(0, 441 * 20, 1000), 441u * 20);
    EXPECT_EQ(count(441 * 20, 441 * 40, -2000), 441u * 20);
    EXPECT_EQ(count(441 * 40, 441 * 40 + 44100, 0), 44100u);
    EXPECT_EQ(count(441 * 40 + 44100, frames.size(), 500), 441u);
}

TEST_F(MciDevice, OutputGoneStopsTheRecordingKeepsItAndSaysSo) {
    ASSERT_EQ(send(Open).code, 0);
    // Input and time format are set in one command.
    ASSERT_EQ(send("set capture input monitor time format bytes").code, 0);
    ASSERT_EQ(send("record capture").code, 0);
    const std::vector<char> before = server->capture(3000);
    EXPECT_EQ(send("status capture input lost").reply, "false");
    // Losing the output being monitored stops the recording and keeps its 3000 bytes. It sets a
    // lost flag that the next record clears.
    server->loseOutput();
    EXPECT_EQ(send("status capture mode").reply, "stopped");
    EXPECT_EQ(send("status capture input lost").reply, "true");
    EXPECT_EQ(number("status capture length"), 3000);
    const fs::path file = folder / "kept.wav";
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    EXPECT_TRUE(readWave(file).data == before);
    // The next recording starts afresh.
    ASSERT_EQ(send("record capture").code, 0);
    EXPECT_EQ(send("status capture input lost").reply, "false");
}

TEST_F(MciDevice, DiskFullStopsTheRecordingAndKeepsWhatWasWritten) {
    ASSERT_EQ(send(Open).code, 0);
    ASSERT_EQ(send("set capture time format bytes").code, 0);
    // A file size limit makes the spool's writes fail as a full disk would.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes an oversize write fail with an error instead of the signal ending the
    // test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 300000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ASSERT_EQ(send("record capture").code, 0);
    // 500000 default frames of one byte each would exceed the 300000-byte limit.
    const std::vector<char> delivered = server->capture(500000);
    const std::string mode = send("status capture mode").reply;
    const long long length = number("status capture length");
    // A second record is tried while the limit still holds and must fail.
    const int again = send("record capture").code;
    // The limit and signal handler are restored before the checks and the save, so the saved WAV
    // file is not held to 300000 bytes.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(mode, "stopped");
    // The fault text names the spool folder and the system's error text.
    EXPECT_EQ(send("status capture fault").reply,
              "The recording cannot be kept on disk: the cache folder " + spoolFolder().string() +
                  " cannot be written (File too large).");
    // Every byte that reached the spool file is in the take.
    EXPECT_GT(length, 290000);
    EXPECT_LE(length, 300000);
    EXPECT_NE(again, 0);
    const fs::path file = folder / "kept.wav";
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    const WaveContents wave = readWave(file);
    EXPECT_EQ((long long)wave.data.size(), length);
    EXPECT_TRUE(std::equal(wave.data.begin(), wave.data.end(), delivered.begin()));
}

TEST_F(MciDevice, PlaysFromAPositionToTheEnd) {
    ASSERT_EQ(send(Open).code, 0);
    // Default format: 11025 one-byte frames, 1000 ms.
    const std::vector<char> recorded = record(11025);
    // 400 ms at 11025 Hz is byte 4410. The playback format is the recording's format.
    ASSERT_EQ(send("play capture from 400").code, 0);
    EXPECT_EQ(send("status capture mode").reply, "playing");
    ASSERT_EQ(server->playbackFormat(), (mci::AudioFormat{11025, 1, 8}));
    server->play(1000);
    EXPECT_EQ(send("set capture time format bytes").code, 0);
    // The position follows what the server has played: 4410 + 1000.
    EXPECT_EQ(number("status capture position"), 4410 + 1000);
    // Plays in 4096-byte pieces until a short piece shows the end was reached. Reaching the end
    // stops the device at position 11025.
    while (server->play(4096) == 4096) {
    }
    EXPECT_EQ(send("status capture mode").reply, "stopped");
    EXPECT_EQ(number("status capture position"), 11025);
    EXPECT_TRUE(server->played() == std::vector<char>(recorded.begin() + 4410, recorded.end()));

    // From the very end there is nothing to play; past it is out of range.
    EXPECT_EQ(send("play capture from 11025").code, 0);
    EXPECT_EQ(send("status capture mode").reply, "stopped");
    EXPECT_EQ(send("play capture from 11026").code, mci::OutOfRange);
}

TEST_F(MciDevice, StopEndsPlaybackWhereItWas) {
    ASSERT_EQ(send(Open).code, 0);
    record(11025);
    ASSERT_EQ(send("set capture time format bytes").code, 0);
    // "to 8000" bounds the play. Stop ends it at 3000 bytes, where the server had got to.
    ASSERT_EQ(send("play capture from 0 to 8000").code, 0);
    server->play(3000);
    ASSERT_EQ(send("stop capture").code, 0);
    EXPECT_FALSE(server->playing());
    EXPECT_EQ(send("status capture mode").reply, "stopped");
    EXPECT_EQ(number("status capture position"), 3000);

    // A new recording ends the playback first and inserts where it stood.
    ASSERT_EQ(send("play capture from 5000").code, 0);
    server->play(1000);
    // Record first ends the playback at 5000 + 1000 = 6000 bytes and inserts there. 10 frames move
    // the position to 6010 and the length to 11025 + 10 = 11035.
    ASSERT_EQ(send("record capture").code, 0);
    EXPECT_FALSE(server->playing());
    EXPECT_EQ(number("status capture position"), 6000);
    server->capture(10);
    ASSERT_EQ(send("stop capture").code, 0);
    EXPECT_EQ(number("status capture position"), 6010);
    EXPECT_EQ(number("status capture length"), 11035);

    // A play with no server available fails and leaves the device stopped.
    server->setAvailable(false);
    EXPECT_EQ(send("play capture from 0").code, mci::DeviceFailure);
    EXPECT_EQ(send("status capture mode").reply, "stopped");
}

TEST_F(MciDevice, SavesCanonicalWaveFiles) {
    struct Case {
        const char* set;
        int format;
        int channels;
        int rate;
    };
    // Each row is a format command and the library's sample format, channels and rate expected in
    // the file.
    const Case cases[] = {
        {Stereo16, SF_FORMAT_PCM_16, 2, 44100},
        {"set capture alignment 1 bitspersample 8 samplespersec 11025 channels 1 bytespersec "
         "11025",
         SF_FORMAT_PCM_U8, 1, 11025},
    };
    for (const Case& c : cases) {
        // Close and reopen for each row, so the second format is set on an empty recording, which
        // accepts a change.
        ASSERT_EQ(send("close all").code, 0);
        ASSERT_EQ(send(Open).code, 0);
        ASSERT_EQ(send(c.set).code, 0);
        const std::vector<char> recorded = record(12345);
        const fs::path file = folder / "take.wav";
        ASSERT_EQ(send("save capture " + file.string()).code, 0);
        const WaveContents wave = readWave(file);
        ASSERT_TRUE(wave.ok) << c.set;
        EXPECT_EQ(wave.info.format, SF_FORMAT_WAV | c.format);
        EXPECT_EQ(wave.info.channels, c.channels);
        EXPECT_EQ(wave.info.samplerate, c.rate);
        // The canonical header; RIFF pads odd data to an even size.
        EXPECT_EQ(wave.fileBytes, 44 + recorded.size() + recorded.size() % 2);
        EXPECT_TRUE(wave.data == recorded);
        ASSERT_EQ(send("set capture time format bytes").code, 0);
        EXPECT_EQ(number("status capture length"), (long long)recorded.size());
    }
}

TEST_F(MciDevice, SaveNamesAndReplacing) {
    ASSERT_EQ(send(Open).code, 0);
    const std::vector<char> recorded = record(2000);
    const fs::path spaced = folder / "my  take one.wav";
    const fs::path quoted = folder / "quoted take.wav";
    const fs::path existing = folder / "existing.wav";
    std::ofstream(existing) << "old";
    // The existing file is read-only, yet save replaces it.
    fs::permissions(existing, fs::perms::owner_read | fs::perms::group_read);

    // An unquoted name with two spaces in a row is read whole, spaces kept. A quoted name works
    // the same way.
    EXPECT_EQ(send("save capture " + spaced.string()).code, 0);
    EXPECT_EQ(send("SAVE capture \"" + quoted.string() + "\"").code, 0);
    EXPECT_EQ(send("save capture " + existing.string()).code, 0);
    for (const fs::path& file : {spaced, quoted, existing})
        EXPECT_TRUE(readWave(file).data == recorded) << file;
    // Nothing but the three files is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);

    // A relative name is taken from the current folder.
    const fs::path before = fs::current_path();
    // The process's current folder is changed and then restored, so a relative name resolves
    // inside the scratch folder.
    fs::current_path(folder);
    EXPECT_EQ(send("save capture relative.wav").code, 0);
    fs::current_path(before);
    EXPECT_TRUE(readWave(folder / "relative.wav").ok);
}

// The spool folder holds the recording itself and other recorders' takes: a save
// there, by any path, is refused before anything is written or replaced.
TEST_F(MciDevice, SaveIntoTheRecordingsFolderIsRefused) {
    ASSERT_EQ(send(Open).code, 0);
    ASSERT_EQ(send("record capture").code, 0);
    const std::vector<char> first = server->capture(3000);
    // One spool file exists for this device while it records.
    ASSERT_EQ(spoolFiles(), 1u);
    const fs::path ours = fs::directory_iterator(spoolFolder())->path();
    // Another recorder's take, left for the next start.
    std::unique_ptr<mci::Spool> other = mci::Spool::create();
    ASSERT_TRUE(other);
    other->beginInsert(0);
    other->append("other take", 10);
    other->endInsert(1);
    const fs::path theirs = other->path();
    // Links give other paths to the same files: a symlink to our spool file, a symlink to the
    // spool folder and a hard link to the other spool. Save must see through each of them.
    fs::create_symlink(ours, folder / "link-to-spool.wav");
    fs::create_symlink(spoolFolder(), folder / "cache-link");
    fs::create_hard_link(theirs, folder / "hard-link.wav");
    // Path and size of each file in the spool folder, sorted. An unchanged snapshot shows that a
    // refused save neither wrote nor replaced anything there.
    const auto snapshot = [&] {
        std::vector<std::pair<fs::path, uintmax_t>> files;
        for (const auto& entry : fs::directory_iterator(spoolFolder()))
            files.emplace_back(entry.path(), entry.file_size());
        std::sort(files.begin(), files.end());
        return files;
    };
    const auto before = snapshot();
    // Every target reaches the spool folder or one of its files: directly, by symlink, through a
    // symlinked folder, through "..", or by a hard link elsewhere.
    const fs::path targets[] = {
        ours,
        theirs,
        spoolFolder() / "new.wav",
        folder / "link-to-spool.wav",
        folder / "cache-link" / ours.filename(),
        folder / "cache-link" / "new.flac",
        spoolFolder() / ".." / spoolFolder().filename() / theirs.filename(),
        folder / "hard-link.wav",
    };
    for (const fs::path& target : targets) {
        EXPECT_EQ(send("save capture " + target.string()).code, mci::InRecordingsFolder) << target;
        EXPECT_EQ(snapshot(), before) << target;
    }
    // The refused saves did not disturb the recording. The frames captured after them still join
    // the first ones in one take.
    EXPECT_EQ(send("status capture mode").reply, "recording");
    const std::vector<char> second = server->capture(1000);
    ASSERT_EQ(send("stop capture").code, 0);
    const fs::path file = folder / "take.wav";
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    std::vector<char> whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    EXPECT_TRUE(readWave(file).data == whole);
    EXPECT_FALSE(mci::mciGetErrorString(mci::InRecordingsFolder).empty());
}

TEST_F(MciDevice, ReplacingKeepsTheFilesPermissions) {
    ASSERT_EQ(send(Open).code, 0);
    const std::vector<char> recorded = record(2000);
    // A fixed umask of 022 makes the mode of a new file predictable.
    const mode_t previousMask = ::umask(022);
    // Each existing file's mode must survive being replaced, whatever the umask would give a new
    // file.
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664)}) {
        const fs::path file = folder / ("private-" + std::to_string(mode) + ".wav");
        std::ofstream(file) << "old";
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        ASSERT_EQ(send("save capture " + file.string()).code, 0);
        struct stat info = {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_TRUE(readWave(file).data == recorded);
    }
    // A new file gets what any new file gets.
    const fs::path fresh = folder / "fresh.wav";
    ASSERT_EQ(send("save capture " + fresh.string()).code, 0);
    ::umask(previousMask);
    struct stat info = {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    // A new file gets 0666 reduced by the umask 022, which is 0644.
    EXPECT_EQ(info.st_mode & 07777, mode_t(0644));
}

TEST_F(MciDevice, OwnerAndGroupOfAReplacedFileStay) {
    // Giving a file to another owner needs the superuser, so the test is skipped for other users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser can give a file to someone else";
    ASSERT_EQ(send(Open).code, 0);
    record(2000);
    const fs::path file = folder / "theirs.wav";
    std::ofstream(file) << "old";
    // The owner and group ids are arbitrary, and save must keep both when it replaces the file.
    ASSERT_EQ(::chown(file.c_str(), 12345, 23456), 0);
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    struct stat info = {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, uid_t(12345));
    EXPECT_EQ(info.st_gid, gid_t(23456));
}

// What the replaced file carried beyond its permissions: a comment, and an access
// control list that lets another user read and write it (the list the system
// keeps as the system.posix_acl_access attribute, set here in its own format).
TEST_F(MciDevice, ReplacingKeepsExtendedAttributesAndAccessLists) {
    ASSERT_EQ(send(Open).code, 0);
    const std::vector<char> recorded = record(2000);
    const fs::path file = folder / "shared.wav";
    std::ofstream(file) << "old";
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const std::string comment = "Sunday's programme, keep";
    // Without user extended attributes on this file system the test is skipped.
    if (::setxattr(file.c_str(), "user.comment", comment.data(), comment.size(), 0) != 0)
        GTEST_SKIP() << "no extended attributes here: " << std::strerror(errno);
    // Each entry has a 2-byte tag, 2-byte permissions and a 4-byte id, copied in host byte order
    // after a 4-byte version.
    struct Entry {
        uint16_t tag, permissions;
        uint32_t id;
    };
    constexpr uint32_t Nobody = UINT32_MAX;
    const Entry entries[] = {{0x01, 6, Nobody}, // the owner: rw
                             {0x02, 6, 12345},  // another user: rw
                             {0x04, 4, Nobody}, // the group: r
                             {0x10, 6, Nobody}, // the mask: rw
                             {0x20, 0, Nobody}};
    std::vector<char> acl(4);
    const uint32_t version = 2;
    std::memcpy(acl.data(), &version, 4);
    for (const Entry& e : entries) {
        char bytes[8];
        std::memcpy(bytes, &e.tag, 2);
        std::memcpy(bytes + 2, &e.permissions, 2);
        std::memcpy(bytes + 4, &e.id, 4);
        acl.insert(acl.end(), bytes, bytes + 8);
    }
    // If the file system refuses the list, the comment and mode are still checked and only the
    // list check is skipped.
    const bool lists =
        ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    struct stat before = {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    EXPECT_TRUE(readWave(file).data == recorded);
    // Reads up to 256 bytes of an attribute. A missing one, or an error, gives an empty vector.
    const auto attribute = [&](const char* name) {
        std::vector<char> value(256);
        const ssize_t n = ::getxattr(file.c_str(), name, value.data(), value.size());
        value.resize(n > 0 ? size_t(n) : 0);
        return value;
    };
    const std::vector<char> kept = attribute("user.comment");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), comment);
    struct stat after = {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    if (!lists)
        GTEST_SKIP() << "no access control lists here";
    EXPECT_TRUE(attribute("system.posix_acl_access") == acl) << "the other user's entry is lost";
}

// The system reads a name up to a NUL; the parser would read past it.
TEST_F(MciDevice, NamesWithANulAreRefused) {
    ASSERT_EQ(send(Open).code, 0);
    record(2000);
    using namespace std::string_literals;
    // The s literals keep the embedded NUL inside each string, so the device layer receives the
    // bytes after it too.
    const std::string commands[] = {
        "save capture "s + (folder / "nul.wav").string() + "\0/../escaped.flac"s,
        "save capture \""s + (folder / "nul.wav").string() + "\0.flac\""s,
        "open new type waveaudio alias x\0y"s,
        "status capture\0 mode"s,
    };
    for (const std::string& command : commands) {
        // Every command with a NUL is refused, whether the NUL is in a file name, quoted or not,
        // in an alias or between words.
        EXPECT_EQ(send(command).code, mci::NulInCommand) << command;
    }
    // No file was written, and no device x was opened.
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(send("status x mode").code, mci::DeviceNotOpen);
    EXPECT_FALSE(mci::mciGetErrorString(mci::NulInCommand).empty());
}

TEST_F(MciDevice, FailedSaveLeavesTheOldFile) {
    ASSERT_EQ(send(Open).code, 0);
    record(2000);
    const fs::path notAFolder = folder / "plain-file";
    std::ofstream(notAFolder) << "x";
    // A missing folder and a plain file used as a folder both give CannotSaveFile.
    EXPECT_EQ(send("save capture " + (folder / "missing" / "a.wav").string()).code,
              mci::CannotSaveFile);
    EXPECT_EQ(send("save capture " + (notAFolder / "a.wav").string()).code, mci::CannotSaveFile);

    // A recording that can no longer be read from its spool fails to save; the
    // file that bore the name is untouched and no partial file remains.
    const fs::path existing = folder / "existing.wav";
    std::ofstream(existing) << "old contents";
    ASSERT_EQ(spoolFiles(), 1u);
    // The spool is cut to 100 bytes while the device expects 2000, so reading it for the save
    // fails.
    fs::resize_file(fs::directory_iterator(spoolFolder())->path(), 100);
    EXPECT_EQ(send("save capture " + existing.string()).code, mci::CannotSaveFile);
    std::ifstream in(existing);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "old contents");
    // Only "existing.wav" and "plain-file" remain, so the failed save left no partial file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(MciDevice, SaveWhileRecordingTakesWhatHasArrived) {
    ASSERT_EQ(send(Open).code, 0);
    ASSERT_EQ(send("record capture").code, 0);
    // A save during recording writes the 3000 frames that had arrived and leaves the recording
    // running.
    const std::vector<char> first = server->capture(3000);
    const fs::path file = folder / "so-far.wav";
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    EXPECT_EQ(send("status capture mode").reply, "recording");
    server->capture(1000);
    ASSERT_EQ(send("stop capture").code, 0);
    EXPECT_TRUE(readWave(file).data == first);
    // 4000 frames at 11025 Hz are 362.8 ms, and (4000000 + 5512) / 11025 rounds that to 363.
    EXPECT_EQ(number("status capture length"), (4000 * 1000 + 11025 / 2) / 11025);
}

TEST_F(MciDevice, EmptyRecordingSavesAnEmptyWave) {
    ASSERT_EQ(send(Open).code, 0);
    const fs::path file = folder / "empty.wav";
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    const WaveContents wave = readWave(file);
    EXPECT_TRUE(wave.ok);
    EXPECT_EQ(wave.info.frames, 0);
    // An empty recording still gets the 44-byte header, with zero frames.
    EXPECT_EQ(wave.fileBytes, 44u);
}

TEST_F(MciDevice, SpoolLivesOnDiskUntilCloseOrReopen) {
    ASSERT_EQ(send(Open).code, 0);
    record(1000);
    EXPECT_EQ(spoolFiles(), 1u);
    // 1000 one-byte frames make the spool at least 1000 bytes. Close removes it.
    EXPECT_GE(fs::file_size(fs::directory_iterator(spoolFolder())->path()), 1000u);
    ASSERT_EQ(send("close all").code, 0);
    EXPECT_EQ(spoolFiles(), 0u);

    ASSERT_EQ(send(Open).code, 0);
    record(1000);
    ASSERT_EQ(send("close all").code, 0);
    ASSERT_EQ(send(Open).code, 0);
    // A fresh open starts with an empty recording and creates no spool file until it records.
    EXPECT_EQ(spoolFiles(), 0u);
    EXPECT_EQ(number("status capture length"), 0);
    ASSERT_EQ(send("close capture").code, 0);
}

} // namespace

namespace {

const char* const Mono8 =
    "set capture alignment 1 bitspersample 8 samplespersec 11025 channels 1 bytespersec 11025";
const char* const Stereo8 =
    "set capture alignment 2 bitspersample 8 samplespersec 11025 channels 2 bytespersec 22050";
const char* const Mono16 =
    "set capture alignment 2 bitspersample 16 samplespersec 11025 channels 1 bytespersec 22050";

// Keeps the low byte of each value, so 8-bit unsigned samples can be written as 0 to 255.
std::vector<char> bytes8(std::initializer_list<int> samples) {
    std::vector<char> out;
    for (int s : samples)
        out.push_back(char(uint8_t(s)));
    return out;
}

// Writes each value as a 16-bit little-endian sample. Negative values wrap through uint16_t.
std::vector<char> bytes16(std::initializer_list<int> samples) {
    std::vector<char> out;
    for (int s : samples) {
        out.push_back(char(uint16_t(s) & 0xff));
        out.push_back(char(uint16_t(s) >> 8));
    }
    return out;
}

// Level is the peak magnitude since the last query, with the left channel in the high 16 bits and
// the right in the low 16. Stereo16 {100, -200, -3000, 50} has left 100 and -3000 and right -200
// and 50, giving (3000 << 16) | 200. 8-bit samples are taken around 128, so 192 reads 64. -32768,
// 0 and 255 all read at most 32767 or 127.
TEST_F(MciDevice, LevelIsThePeakSinceTheLastQueryLeftChannelHigh) {
    struct Case {
        const char* format;
        std::vector<char> arrived;
        long long level;
    };
    const Case cases[] = {
        {Mono16, bytes16({1000, -16384, 200}), 16384},
        {Mono16, bytes16({-32768, 5}), 32767},
        {Mono16, bytes16({0, 0, 32, -31}), 32},
        {Stereo16, bytes16({100, -200, -3000, 50}), (3000LL << 16) | 200},
        {Stereo16, bytes16({0, 32767, 0, -1}), 32767},
        {Mono8, bytes8({192, 100, 128}), 64},
        {Mono8, bytes8({0, 255}), 127},
        {Stereo8, bytes8({128, 255, 60, 128}), (68LL << 16) | 127},
        {Stereo8, bytes8({128, 128}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_EQ(send(Open).code, 0);
        ASSERT_EQ(send(c.format).code, 0);
        // A level query reads 0 while the device is neither recording nor playing.
        EXPECT_EQ(number("status capture level"), 0) << "neither recording nor playing";
        ASSERT_EQ(send("record capture").code, 0);
        EXPECT_EQ(number("status capture level"), 0) << "nothing arrived yet";
        server->deliver(c.arrived);
        EXPECT_EQ(number("status capture level"), c.level);
        // A query resets the peak, so a second query with no new audio gives 0.
        EXPECT_EQ(number("status capture level"), 0) << "taken by the query before";
        server->deliver(c.arrived);
        ASSERT_EQ(send("stop capture").code, 0);
        EXPECT_EQ(number("status capture level"), 0) << "stopped";

        // Playing measures what is handed to the server.
        ASSERT_EQ(send("play capture from 0").code, 0);
        server->play(c.arrived.size());
        EXPECT_EQ(number("status capture level"), c.level);
        ASSERT_EQ(send("close capture").code, 0);
    }
}

TEST_F(MciDevice, HolesAreRecordedAsSilenceAndCounted) {
    struct Case {
        const char* format;
        int frameBytes;
        char silence;
    };
    // Silence is 0 for 16-bit and 0x80 for unsigned 8-bit. frameBytes turns frame counts into byte
    // lengths.
    for (const Case& c : {Case{Stereo16, 4, 0}, Case{Mono8, 1, char(0x80)}}) {
        SCOPED_TRACE(c.format);
        ASSERT_EQ(send(Open).code, 0);
        ASSERT_EQ(send(c.format).code, 0);
        EXPECT_EQ(number("status capture dropouts"), 0);
        ASSERT_EQ(send("record capture").code, 0);
        const std::vector<char> first = server->capture(1000);
        // A hole is a gap in the fake's delivery. It is written as silence of the same length and
        // counted as one dropout.
        server->hole(441);
        const std::vector<char> second = server->capture(1000);
        server->hole(4410);
        ASSERT_EQ(send("stop capture").code, 0);

        EXPECT_EQ(number("status capture dropouts"), 2);
        ASSERT_EQ(send("set capture time format bytes").code, 0);
        EXPECT_EQ(number("status capture length"), (2000 + 441 + 4410) * c.frameBytes);
        EXPECT_EQ(number("status capture dropout length"), (441 + 4410) * c.frameBytes);
        ASSERT_EQ(send("set capture time format ms").code, 0);
        // Stereo16 runs at 44100 Hz and Mono8 at 11025, told apart by the rate in the command
        // text.
        const int rate = std::string(c.format).find("44100") != std::string::npos ? 44100 : 11025;
        // 4851 frames give (4851000 + 22050) / 44100 = 110 ms at 44100 Hz and (4851000 + 5512) /
        // 11025 = 440 ms at 11025 Hz.
        EXPECT_EQ(number("status capture dropout length"),
                  ((441 + 4410) * 1000LL + rate / 2) / rate);

        const fs::path file = folder / "holes.wav";
        ASSERT_EQ(send("save capture " + file.string()).code, 0);
        std::vector<char> expected = first;
        expected.insert(expected.end(), size_t(441 * c.frameBytes), c.silence);
        expected.insert(expected.end(), second.begin(), second.end());
        expected.insert(expected.end(), size_t(4410 * c.frameBytes), c.silence);
        EXPECT_TRUE(readWave(file).data == expected) << "the timeline keeps its length";
        ASSERT_EQ(send("close capture").code, 0);
    }
}

// What was recorded went away and the capture went on elsewhere: the time between
// is silence in its place, one dropout, and the notice says what happened.
TEST_F(MciDevice, GoingOnAfterWhatWasRecordedWentAwayIsToldAndCounted) {
    // Each row names what went away, the frames of silence for the gap, and the start of the
    // notice. An empty name stands for the server itself and gives a gap of 0 frames.
    const struct {
        const char* gone;
        size_t frames;
        std::string notice;
    } cases[] = {
        {"Headphones", 35280, "Headphones went away; recording Speakers from "},
        {"", 0, "The sound server went away; recording Speakers from "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        ASSERT_EQ(send(Open).code, 0);
        ASSERT_EQ(send(Stereo16).code, 0);
        ASSERT_EQ(send("record capture").code, 0);
        EXPECT_EQ(send("status capture notice").reply, "");
        const std::vector<char> before = server->capture(1000);
        // The recording goes on from "Speakers", with the gap filled by silence. 35280 frames at
        // 44100 Hz are 0.8 s.
        server->resume(c.gone, "Speakers", c.frames);
        const std::vector<char> after = server->capture(1000);
        EXPECT_EQ(send("status capture mode").reply, "recording");
        const std::string notice = send("status capture notice").reply;
        EXPECT_EQ(notice.rfind(c.notice, 0), 0u) << notice;
        const std::string seconds =
            c.frames ? ", 0.8 s of silence inserted" : ", 0.0 s of silence inserted";
        // The notice is the prefix, eight characters this test does not compare, and the silence
        // suffix.
        EXPECT_EQ(notice.size(), c.notice.size() + 8 + seconds.size()) << notice;
        EXPECT_EQ(notice.substr(notice.size() - seconds.size()), seconds);
        ASSERT_EQ(send("stop capture").code, 0);
        EXPECT_EQ(number("status capture dropouts"), 1);
        ASSERT_EQ(send("set capture time format bytes").code, 0);
        // The dropout length is the gap alone, 4 bytes a frame. The saved data has the silence
        // between the two captures.
        EXPECT_EQ(number("status capture dropout length"), static_cast<long long>(c.frames * 4));

        const fs::path file = folder / "went-on.wav";
        ASSERT_EQ(send("save capture " + file.string()).code, 0);
        std::vector<char> expected = before;
        expected.insert(expected.end(), c.frames * 4, 0);
        expected.insert(expected.end(), after.begin(), after.end());
        EXPECT_TRUE(readWave(file).data == expected) << "the silence stands where the gap was";
        // A new take begins without the last one's notice.
        ASSERT_EQ(send("record capture").code, 0);
        // A new record clears the notice of the take before.
        EXPECT_EQ(send("status capture notice").reply, "");
        ASSERT_EQ(send("close capture").code, 0);
    }
}

TEST_F(MciDevice, FaultSaysWhyRecordingDidNotStartOrStopped) {
    const std::string noServer =
        "No sound server or no input is available for recording or playing.";
    ASSERT_EQ(send(Open).code, 0);
    EXPECT_EQ(send("status capture fault").reply, "");

    // No server: refused at once.
    server->setAvailable(false);
    EXPECT_EQ(send("record capture").code, mci::DeviceFailure);
    EXPECT_EQ(send("status capture fault").reply, noServer);
    server->setAvailable(true);

    // A server that never brings the stream up: recording until it says so.
    server->holdStarts(true);
    ASSERT_EQ(send("record capture").code, 0);
    EXPECT_EQ(send("status capture mode").reply, "recording");
    EXPECT_EQ(send("status capture fault").reply, "");
    server->answerStart(false);
    EXPECT_EQ(send("status capture mode").reply, "stopped");
    EXPECT_EQ(send("status capture fault").reply, noServer);
    EXPECT_EQ(number("status capture length"), 0);

    // One that comes up late records from then on.
    ASSERT_EQ(send("record capture").code, 0);
    // A new record clears the fault left by the failed start.
    EXPECT_EQ(send("status capture fault").reply, "") << "cleared by a new start";
    server->capture(100);
    server->answerStart(true);
    server->holdStarts(false);
    // 1102 frames are 99.95 ms, which reads as 100. The 100 frames before the start was answered
    // are not in the length.
    server->capture(1102);
    EXPECT_EQ(send("status capture mode").reply, "recording");
    EXPECT_EQ(number("status capture length"), 100);

    // Lost after it came up.
    server->crash();
    EXPECT_EQ(send("status capture mode").reply, "stopped");
    // A loss after the stream came up has its own fault text.
    EXPECT_EQ(send("status capture fault").reply, "The sound server went away while recording.");
}

// Keeping a recording for the next start belongs to the device told so: the
// others discard theirs as they close, whatever came before.
TEST_F(MciDevice, KeepAtCloseIsOneDevicesOwn) {
    for (const char* alias : {"kept", "dropped"}) {
        ASSERT_EQ(send(std::string("open new type waveaudio alias ") + alias).code, 0);
        ASSERT_EQ(send(std::string("record ") + alias).code, 0);
        // Default format, one byte a frame: 1100 and 2200 bytes tell the two spools apart.
        server->capture(alias == std::string("kept") ? 1100 : 2200);
        ASSERT_EQ(send(std::string("stop ") + alias).code, 0);
    }
    // Keep takes exactly on or off.
    EXPECT_EQ(send("set kept keep maybe").code, mci::UnrecognizedKeyword);
    EXPECT_EQ(send("set kept keep").code, mci::MissingParameter);
    ASSERT_EQ(send("set kept keep on").code, 0);
    send("close all");
    // Only the spool of the device told to keep is left for takeAbandoned. Clearing the list then
    // leaves no spool file on disk.
    std::vector<std::unique_ptr<mci::Spool>> left = mci::Spool::takeAbandoned();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->size(), 1100u) << "the kept device's frames, one byte each";
    left.clear();
    EXPECT_EQ(spoolFiles(), 0u) << "nothing of the other device stays on disk";

    // Told and told otherwise: the last word counts.
    ASSERT_EQ(send(Open).code, 0);
    record(500);
    ASSERT_EQ(send("set capture keep on").code, 0);
    // The later off cancels the on, so closing leaves nothing to take.
    ASSERT_EQ(send("set capture keep off").code, 0);
    send("close capture");
    EXPECT_TRUE(mci::Spool::takeAbandoned().empty());
}

// A save of minutes on one device holds that device only: another answers its
// status while the save goes on.
TEST_F(MciDevice, SaveOnOneDeviceNeverHoldsUpAnother) {
    ASSERT_EQ(send(Open).code, 0);
    ASSERT_EQ(send(Stereo16).code, 0);
    // 120 s of stereo 16-bit, 21168000 bytes, is long enough to be caught while saving.
    record(44100 * 120);
    ASSERT_EQ(send("open new type waveaudio alias other").code, 0);
    const fs::path target = folder / "long.opus";
    std::atomic<bool> saved{false};
    // The save runs on its own thread, and jthread joins it at scope exit even if an assertion
    // returns early.
    std::jthread save([&] {
        EXPECT_EQ(send("save capture " + target.string()).code, 0);
        saved = true;
    });
    // Under way once its first bytes are out.
    while (!saved && (mci::saveProgress() <= 0 || mci::saveProgress() >= 1))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(saved) << "the save ended before it could be watched";
    // While the save runs on another thread, the other device answers status, set and close.
    EXPECT_EQ(send("status other mode").reply, "stopped");
    EXPECT_EQ(send("set other time format ms").code, 0);
    EXPECT_EQ(send("close other").code, 0);
    // If saved is still false here, those commands completed before the save ended.
    EXPECT_FALSE(saved) << "the other device waited for the save";
    save.join();
    EXPECT_TRUE(fs::file_size(target) > 0);
}

} // namespace
