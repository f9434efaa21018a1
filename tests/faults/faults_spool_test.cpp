// A process killed while it holds a recording leaves its spool file behind with
// the recording in it; the next start finds it, and only it.
#include "FakeAudioBackend.h"
#include "platform/mci/Mci.h"
#include "platform/mci/Spool.h"
#include "platform/mci/WaveFile.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sndfile.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::set<fs::path> spoolFiles() {
    std::set<fs::path> files;
    std::error_code error;
    const fs::path folder = fs::path(std::getenv("XDG_CACHE_HOME")) / "echotrap";
    for (const auto& entry : fs::directory_iterator(folder, error))
        files.insert(entry.path());
    return files;
}

int send(const std::string& command) {
    return mci::mciSendString(command, nullptr, 0);
}

// A child process that records under `alias` and then waits to be killed. With
// `wait`, it waits that long and records a little more, as a recording goes on.
pid_t startRecorder(mci::FakeSoundServer& server, const std::string& alias,
                    std::chrono::milliseconds wait = {}) {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        bool ok = send("open new type waveaudio alias " + alias) == 0 &&
                  send("record " + alias) == 0 && !server.capture(70000).empty();
        if (wait.count() > 0) {
            std::this_thread::sleep_for(wait);
            ok = ok && !server.capture(100).empty();
        }
        const char answer = ok ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    const bool ok = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
    if (!ok && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void killAndWait(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::vector<char> recorded(const mci::Spool& spool) {
    std::vector<char> data(spool.size());
    data.resize(spool.read(spool.pieces(), 0, data.data(), data.size()));
    return data;
}

std::vector<char> fakeSignal(uint64_t firstFrame, size_t frames) {
    std::vector<char> data(frames);
    mci::FakeSoundServer::signal(mci::AudioFormat{}, firstFrame, frames, data.data());
    return data;
}

TEST(SpoolFaults, KilledRecorderLeavesItsTakeForTheNextStart) {
    auto server = std::make_shared<mci::FakeSoundServer>();
    mci::setAudioBackendFactory(server->factory());
    ASSERT_EQ(send("open new type waveaudio alias ours"), 0);
    ASSERT_EQ(send("record ours"), 0);
    const std::vector<char> ours = server->capture(11025);
    const std::set<fs::path> ourFiles = spoolFiles();
    ASSERT_EQ(ourFiles.size(), 1u);

    const pid_t killed = startRecorder(*server, "killed");
    ASSERT_GT(killed, 0);
    const pid_t running = startRecorder(*server, "running");
    ASSERT_GT(running, 0);
    const std::set<fs::path> withChildren = spoolFiles();
    ASSERT_EQ(withChildren.size(), 3u);
    killAndWait(killed);

    // Opening a device removes no take; only the dead recorder's is offered.
    ASSERT_EQ(send("open new type waveaudio alias next"), 0);
    EXPECT_EQ(spoolFiles(), withChildren);
    {
        std::vector<std::unique_ptr<mci::Spool>> takes = mci::Spool::takeAbandoned();
        ASSERT_EQ(takes.size(), 1u);
        EXPECT_FALSE(ourFiles.contains(takes[0]->path()));
        EXPECT_EQ(takes[0]->format(), mci::AudioFormat{});
        EXPECT_NEAR(double(takes[0]->started()), double(time(nullptr)), 60.0);
        // What reached the file before the kill, in order; the rest sat in memory.
        const std::vector<char> data = recorded(*takes[0]);
        const std::vector<char> sent = fakeSignal(11025, 70000);
        ASSERT_GT(data.size(), 0u);
        ASSERT_LE(data.size(), sent.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), sent.begin()));
        // Not taken while this process holds it.
        EXPECT_TRUE(mci::Spool::takeAbandoned().empty());
        takes[0]->keepFile();
    }
    EXPECT_EQ(mci::Spool::takeAbandoned().size(), 1u) << "kept for the next start";
    // A take that is discarded goes with its spool.
    mci::Spool::takeAbandoned();
    killAndWait(running);
    ASSERT_EQ(send("close next"), 0);
    ASSERT_EQ(send("open new type waveaudio alias next"), 0);
    EXPECT_EQ(mci::Spool::takeAbandoned().size(), 1u);
    EXPECT_EQ(spoolFiles(), ourFiles);

    // Our own recording went on untouched.
    const std::vector<char> more = server->capture(5000);
    ASSERT_EQ(send("stop ours"), 0);
    const fs::path saved =
        fs::temp_directory_path() / ("echotrap-spool-fault-" + std::to_string(getpid()) + ".wav");
    ASSERT_EQ(send("save ours " + saved.string()), 0);
    SF_INFO info{};
    SNDFILE* file = sf_open(saved.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<char> data(1 << 20);
    data.resize(size_t(sf_read_raw(file, data.data(), sf_count_t(data.size()))));
    sf_close(file);
    fs::remove(saved);
    std::vector<char> expected = ours;
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(data, expected);

    send("close all");
    EXPECT_TRUE(spoolFiles().empty());
    mci::setAudioBackendFactory({});
}

// While recording, nothing waits in the process's memory: a recorder killed
// right after its last input, long before the next sync, loses none of it.
TEST(SpoolFaults, KillLosesNothingTheRecorderWasHanded) {
    auto server = std::make_shared<mci::FakeSoundServer>();
    mci::setAudioBackendFactory(server->factory());
    const pid_t killed = startRecorder(*server, "killed", std::chrono::milliseconds(10));
    ASSERT_GT(killed, 0);
    killAndWait(killed);
    std::vector<std::unique_ptr<mci::Spool>> takes = mci::Spool::takeAbandoned();
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(recorded(*takes[0]), fakeSignal(0, 70100));
    takes.clear();
    EXPECT_TRUE(spoolFiles().empty()) << "discarded with its spool";
    mci::setAudioBackendFactory({});
}

// Killed while its take is encoded behind the recording: the next start offers
// the spool's take, whole, and removes the encoder's file; no file takes the name.
TEST(SpoolFaults, KillDuringEncodingOffersTheWholeTake) {
    auto server = std::make_shared<mci::FakeSoundServer>();
    mci::setAudioBackendFactory(server->factory());
    const fs::path folder =
        fs::temp_directory_path() / ("echotrap-encoding-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path target = folder / "take.flac";
    const auto encoderFiles = [&folder] {
        size_t parts = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            parts += entry.path().extension() == ".part";
        return parts;
    };
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        const bool ok = send("open new type waveaudio alias a") == 0 &&
                        send("encode a " + target.string()) == 0 && send("record a") == 0 &&
                        !server->capture(400000).empty();
        const char answer = ok ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    killAndWait(pid);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(encoderFiles(), 1u) << "the encoder's file outlived its process";

    std::vector<std::unique_ptr<mci::Spool>> takes = mci::Spool::takeAbandoned();
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(recorded(*takes[0]), fakeSignal(0, 400000));
    takes.clear();
    mci::removeInterruptedSaves();
    EXPECT_EQ(encoderFiles(), 0u);
    EXPECT_FALSE(fs::exists(target));
    fs::remove_all(folder);
    mci::setAudioBackendFactory({});
}

// A saved recording and an empty one are nothing to offer.
TEST(SpoolFaults, SavedOrEmptyRecordingIsNotOffered) {
    auto server = std::make_shared<mci::FakeSoundServer>();
    mci::setAudioBackendFactory(server->factory());
    const fs::path saved =
        fs::temp_directory_path() / ("echotrap-saved-" + std::to_string(getpid()) + ".wav");
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save);
        const pid_t pid = fork();
        if (pid == 0) {
            send("open new type waveaudio alias a");
            send("record a");
            if (save) {
                server->capture(1000);
                send("stop a");
                send("save a " + saved.string());
            }
            send("set a keep on");
            send("close all");
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        waitpid(pid, nullptr, 0);
        EXPECT_TRUE(mci::Spool::takeAbandoned().empty());
        EXPECT_TRUE(spoolFiles().empty());
    }
    EXPECT_TRUE(fs::exists(saved));
    fs::remove(saved);
    mci::setAudioBackendFactory({});
}

} // namespace
