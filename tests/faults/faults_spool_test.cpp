// A process killed while it holds a recording leaves its spool file behind;
// the next device that opens removes it, and only it.
#include "FakeAudioBackend.h"
#include "platform/mci/Mci.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sndfile.h>
#include <string>
#include <sys/wait.h>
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

// A child process that records under `alias` and then waits to be killed.
pid_t startRecorder(mci::FakeSoundServer& server, const std::string& alias) {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        const bool ok = send("open new type waveaudio alias " + alias) == 0 &&
                        send("record " + alias) == 0 && !server.capture(70000).empty();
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

TEST(SpoolFaults, KilledRecorderLeavesItsSpoolOnlyUntilTheNextOpen) {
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
    EXPECT_EQ(spoolFiles(), withChildren) << "the kernel removes no file";

    // Opening a device clears what the killed process left, nothing else.
    ASSERT_EQ(send("open new type waveaudio alias next"), 0);
    std::set<fs::path> left = spoolFiles();
    EXPECT_EQ(left.size(), 2u);
    EXPECT_TRUE(std::includes(left.begin(), left.end(), ourFiles.begin(), ourFiles.end()));

    killAndWait(running);
    ASSERT_EQ(send("close next"), 0);
    ASSERT_EQ(send("open new type waveaudio alias next"), 0);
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

} // namespace
