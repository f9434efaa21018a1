/*
 * Tests writeWaveFile, which writes a spool's recording to a named file, together with the save
 * command, save progress and the clearing of temporary files left by a killed save. The fixture
 * gives each test an empty folder named by the process id and a fresh spool. record() fills the
 * spool, save() writes whatever pieces the spool holds, and leftovers() lists the save's temporary
 * files in that folder. Most checks expect that list to be empty once a save has returned, whether
 * it succeeded or not.
 */
#include "MciTestSupport.h"
#include "platform/mci/Mci.h"
#include "platform/mci/WaveFile.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class WaveFileSave : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("mci-wavefile-" + std::to_string(::getpid()));
        // Removing first clears a folder that an earlier run with the same process id may have
        // left behind.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The spool must exist before record() or save() use it; a test may replace it to start
        // from an empty recording.
        spool = mci::Spool::create();
        ASSERT_TRUE(spool);
    }
    // remove_all takes links without following them, so files outside the folder that the link
    // tests reach are not touched.
    void TearDown() override { fs::remove_all(folder); }

    // A recording of `bytes` bytes (8-bit mono) in the spool.
    std::vector<char> record(size_t bytes) {
        std::vector<char> data(bytes);
        for (size_t i = 0; i < bytes; ++i)
            data[i] = char(i * 7);
        // Inserting at size() appends after any earlier recording. Frames here are one byte, so
        // endInsert keeps every byte, and the returned vector matches the saved data exactly.
        spool->beginInsert(spool->size(), format);
        spool->append(data.data(), data.size());
        spool->endInsert(format.frameBytes());
        return data;
    }

    int save(const fs::path& target, const mci::SaveOptions& options = {}) {
        // The spool's current pieces are passed in, so the file holds everything recorded so far.
        return mci::writeWaveFile(target, format, spool.get(), spool->pieces(), options);
    }

    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind(".echotrap-", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }

    // Returns the 32-bit size field after the first four bytes, or 0 when the file does not begin
    // with "RIFF" (an RF64 file, or one too short to read, since the header starts zeroed).
    static uint32_t riffField(const fs::path& file) {
        char header[8] = {};
        std::ifstream(file, std::ios::binary).read(header, sizeof header);
        uint32_t size = 0;
        std::memcpy(&size, header + 4, sizeof size);
        return std::string(header, 4) == "RIFF" ? size : 0;
    }

    fs::path folder;
    mci::AudioFormat format; // 11025 Hz mono 8-bit: any byte count is whole frames
    std::unique_ptr<mci::Spool> spool;
};

TEST_F(WaveFileSave, EveryNameTheSystemAllows) {
    const std::vector<char> data = record(3001);
    // 251 characters plus ".wav" make 255 bytes, the longest name expected to save; one more
    // character must give NameTooLong.
    const std::string longest(255 - 4, 'n');
    struct Case {
        std::string name;
        int code;
    };
    // Blanks at both ends, embedded quotes, a name with no extension, UTF-8 beyond ASCII and a
    // lone tab must all save. Only the overlong name fails.
    const Case cases[] = {
        {longest + ".wav", mci::NoError},
        {longest + "x.wav", mci::NameTooLong},
        {" leading and trailing blanks .wav ", mci::NoError},
        {"say \"hi\".wav", mci::NoError},
        {"\"quoted\"", mci::NoError},
        {"Aufnahme – Grüße 録音.wav", mci::NoError},
        {"\t", mci::NoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = folder / c.name;
        EXPECT_EQ(save(target), c.code);
        const WaveContents wave = readWave(target);
        // A failed save must leave nothing readable under the name, so readability matches success
        // exactly.
        EXPECT_EQ(wave.ok, c.code == mci::NoError);
        if (wave.ok)
            EXPECT_TRUE(wave.data == data);
        // Checked after every case, the refused one included.
        EXPECT_TRUE(leftovers().empty());
    }
}

// A name is the rest of the command line, blanks and quotes included; in quotes
// it keeps blanks at its ends.
TEST_F(WaveFileSave, CommandCarriesAnyName) {
    ASSERT_EQ(send("open new type waveaudio alias named").code, 0);
    // Appending an empty element gives the folder with a trailing separator, so each argument can
    // add a bare file name.
    const std::string in = (folder / "").string();
    struct Case {
        std::string argument;
        std::string written;
    };
    // Unquoted arguments keep inner quotes but lose trailing blanks. A quoted argument loses only
    // its outer quotes, keeping blanks at its ends and quotes inside it.
    const Case cases[] = {
        {in + "a \"b.wav", "a \"b.wav"},
        {"\"" + in + " both ends .wav \"", " both ends .wav "},
        {"\"" + in + "\"q\" \".wav\"", "\"q\" \".wav"},
        {in + "plain.wav   ", "plain.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(send("save named " + c.argument).code, 0);
        EXPECT_TRUE(readWave(folder / c.written).ok);
    }
    // Closing the alias keeps it from outliving the test's folder.
    send("close named");
}

TEST_F(WaveFileSave, LinksAreFollowedAndOtherFilesRefused) {
    const std::vector<char> data = record(501);
    fs::create_directories(folder / "real");
    std::ofstream(folder / "real" / "old.wav") << "old";
    // A relative link to an existing file, and an absolute link whose target does not exist yet.
    fs::create_symlink("real/old.wav", folder / "link.wav");
    fs::create_symlink(folder / "real" / "new.wav", folder / "dangling.wav");
    fs::create_directories(folder / "a folder");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    // A link to a character device, to check that the refusal looks at what the link reaches.
    fs::create_symlink("/dev/null", folder / "device");

    // Saving through a link writes the file it points to and leaves the link a link.
    EXPECT_EQ(save(folder / "link.wav"), mci::NoError);
    EXPECT_TRUE(fs::is_symlink(folder / "link.wav"));
    EXPECT_TRUE(readWave(folder / "real" / "old.wav").data == data);
    // A dangling link is followed too, and the save creates its missing target.
    EXPECT_EQ(save(folder / "dangling.wav"), mci::NoError);
    EXPECT_TRUE(fs::is_symlink(folder / "dangling.wav"));
    EXPECT_TRUE(readWave(folder / "real" / "new.wav").data == data);

    // A directory, a FIFO and a device are each refused with NotAFile, without a temporary file
    // left behind or the entry replaced.
    for (const char* name : {"a folder", "pipe", "device"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(save(folder / name), mci::NotAFile);
        EXPECT_TRUE(leftovers().empty());
    }
    EXPECT_TRUE(fs::is_directory(folder / "a folder"));
    EXPECT_TRUE(fs::is_fifo(folder / "pipe"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // The six entries are real, link.wav, dangling.wav, a folder, pipe and device, so no stray
    // file was created at the top level.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 6);
}

// The RIFF size counts the pad byte of odd data; a file whose RIFF size would not
// fit becomes RF64. The limit is lowered to check both sides of it.
TEST_F(WaveFileSave, PlainWaveUpToTheLimitThenRf64) {
    // The two lines fix the rule as 36 plus the data size rounded up to even, in 64 bits.
    // UINT32_MAX-37 is even and gives UINT32_MAX-1. UINT32_MAX-36 is odd, so it gains a pad byte
    // and gives UINT32_MAX+1 rather than wrapping.
    EXPECT_EQ(mci::riffBytes(UINT32_MAX - 37), uint64_t(UINT32_MAX) - 1);
    EXPECT_EQ(mci::riffBytes(UINT32_MAX - 36), uint64_t(UINT32_MAX) + 1) << "never wraps to 0";
    struct Case {
        size_t bytes;
        int container;
    };
    // The limit is riffBytes(1000) = 1036. Here 999 bytes give 999+36+1 = 1036, equal to the
    // limit, so the file is WAV. 1001 bytes give 1038, so it is RF64.
    const uint64_t limit = mci::riffBytes(1000);
    const Case cases[] = {
        {999, SF_FORMAT_WAV},  // odd: the pad byte brings it to the limit
        {1000, SF_FORMAT_WAV}, // the limit
        {1001, SF_FORMAT_RF64},
        {1002, SF_FORMAT_RF64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // A fresh spool per case, since record() appends to whatever the spool already holds.
        spool = mci::Spool::create();
        const std::vector<char> data = record(c.bytes);
        const fs::path target = folder / "take.wav";
        // The first option is the largest RIFF size allowed for plain WAV; the second, a progress
        // callback, is left empty.
        ASSERT_EQ(save(target, {limit, {}}), mci::NoError);
        const WaveContents wave = readWave(target);
        ASSERT_TRUE(wave.ok);
        EXPECT_EQ(wave.info.format & SF_FORMAT_TYPEMASK, c.container);
        EXPECT_TRUE(wave.data == data);
        // Only plain WAV has a RIFF field to read; riffField would give 0 for RF64.
        if (c.container == SF_FORMAT_WAV) {
            EXPECT_EQ(riffField(target), mci::riffBytes(c.bytes));
            // The field equals the file size minus the 8-byte RIFF header, so the pad byte of odd
            // data is really written.
            EXPECT_EQ(riffField(target), wave.fileBytes - 8);
        }
    }
}

// How far the save under way has come can be read from any thread, for every
// type; a new save starts again from nothing.
TEST_F(WaveFileSave, ProgressOfTheSaveUnderWay) {
    // 3 MiB of 8-bit mono; the checks below need at least two progress calls, the first one below
    // 1.
    record(3 * 1024 * 1024);
    // A WAV, a FLAC and a second WAV; the last shows that a save after a finished one starts again
    // from nothing.
    for (const char* name : {"take.wav", "take.flac", "again.wav"}) {
        SCOPED_TRACE(name);
        std::vector<double> seen;
        bool asTold = true;
        // Inside the callback, saveProgress() is read as any thread would read it, and must equal
        // done/total at that moment.
        const auto progress = [&](uint64_t done, uint64_t total) {
            seen.push_back(mci::saveProgress());
            asTold = asTold && seen.back() == double(done) / double(total);
        };
        ASSERT_EQ(save(folder / name, {UINT32_MAX, progress}), mci::NoError);
        EXPECT_TRUE(asTold);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_LT(seen.front(), 1.0);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        // Once the save has returned, the shared progress reads exactly 1.0.
        EXPECT_EQ(mci::saveProgress(), 1.0);
    }
}

// A save whose process dies leaves its temporary file; the next start removes
// it, and never the file of a save that is still running.
TEST_F(WaveFileSave, InterruptedSaveIsClearedAtTheNextStart) {
    record(100000);
    const fs::path target = folder / "take.wav";
    // The child kills itself with SIGKILL in the first progress call, so no cleanup of its save
    // can run. _exit covers a save that never calls back.
    const pid_t pid = fork();
    if (pid == 0) {
        save(target, {UINT32_MAX, [](uint64_t, uint64_t) { ::raise(SIGKILL); }});
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The killed save leaves exactly one temporary file and never creates the target.
    ASSERT_EQ(leftovers().size(), 1u);
    EXPECT_FALSE(fs::exists(target));

    std::vector<std::string> duringOwnSave;
    // removeInterruptedSaves runs from inside a save's own progress callback. It must remove the
    // killed save's file while keeping the running one, so exactly one leftover is seen at that
    // moment.
    EXPECT_EQ(save(folder / "other.wav", {UINT32_MAX,
                                          [&](uint64_t, uint64_t) {
                                              mci::removeInterruptedSaves();
                                              duringOwnSave = leftovers();
                                          }}),
              mci::NoError);
    EXPECT_EQ(duringOwnSave.size(), 1u) << "the running save keeps its file";
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(readWave(folder / "other.wav").ok);
    // The spool folder must hold no file whose name starts with "save-" once both saves are over.
    for (const auto& entry : fs::directory_iterator(mci::Spool::folder()))
        EXPECT_NE(entry.path().filename().string().rfind("save-", 0), 0u) << entry.path();
}

} // namespace
