#include "platform/pulse/PulseLoop.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using mci::PulseLoop;

// A pipe the loop watches, as it watches the sound server's socket; counts the
// wake-ups that found input and the bytes read.
class WatchedPipe {
public:
    explicit WatchedPipe(PulseLoop& loop) : m_loop(loop) {
        EXPECT_EQ(::pipe2(m_fds, O_NONBLOCK | O_CLOEXEC), 0);
        m_loop.lock();
        m_event = m_loop.api()->io_new(m_loop.api(), m_fds[0], PA_IO_EVENT_INPUT,
                                       &WatchedPipe::onInput, this);
        m_loop.unlock();
    }
    ~WatchedPipe() {
        m_loop.lock();
        m_loop.api()->io_free(m_event);
        m_loop.unlock();
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    WatchedPipe(const WatchedPipe&) = delete;
    WatchedPipe& operator=(const WatchedPipe&) = delete;

    void send() { ASSERT_EQ(::write(m_fds[1], "x", 1), 1); }
    int bytes() const { return m_bytes; }
    int wakeUps() const { return m_wakeUps; }

private:
    static void onInput(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
        auto* pipe = static_cast<WatchedPipe*>(self);
        char buffer[256];
        ssize_t n = 0;
        int total = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            total += int(n);
        if (total > 0) {
            ++pipe->m_wakeUps;
            pipe->m_bytes += total;
        }
    }

    PulseLoop& m_loop;
    int m_fds[2] = {-1, -1};
    pa_io_event* m_event = nullptr;
    std::atomic<int> m_bytes{0};
    std::atomic<int> m_wakeUps{0};
};

void gather(PulseLoop& loop, bool on) {
    loop.lock();
    loop.gatherWakeUps(on);
    loop.unlock();
}

// Input every 2 ms, as a sound server sends it, is read in a few wake-ups; a
// loaded machine can only make them fewer.
TEST(PulseLoop, GathersInputIntoFewWakeUps) {
    PulseLoop loop;
    ASSERT_TRUE(loop.start());
    WatchedPipe pipe(loop);
    gather(loop, true);
    constexpr int Pieces = 60;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < Pieces; ++i) {
        pipe.send();
        std::this_thread::sleep_for(2ms);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    loop.catchUp();
    EXPECT_EQ(pipe.bytes(), Pieces);
    EXPECT_LE(pipe.wakeUps(), int(elapsed / PulseLoop::GatherInterval) + 3);
}

// Stopping must not leave behind what had arrived while the loop held its
// wake-ups back.
TEST(PulseLoop, CatchUpReadsWhatHadArrived) {
    PulseLoop loop;
    ASSERT_TRUE(loop.start());
    WatchedPipe pipe(loop);
    gather(loop, true);
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        // Just after a wake-up the loop holds back the next one.
        pipe.send();
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (pipe.bytes() < 2 * round - 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        pipe.send();
        loop.catchUp();
        EXPECT_EQ(pipe.bytes(), 2 * round);
    }
}

} // namespace
