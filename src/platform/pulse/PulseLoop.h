#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <thread>

namespace mci {

// The sound server's main loop on a thread of its own, locked as libpulse's
// threaded loop is, that can hold its wake-ups back. While recording, the server
// hands over input every few milliseconds, and each wake-up of the thread costs
// far more than the copying it brings; gathered, they cost a fraction.
class PulseLoop {
public:
    // How long input may wait unread while wake-ups are held back.
    static constexpr std::chrono::milliseconds GatherInterval{40};
    // Long enough for a few round trips to the server.
    static constexpr std::chrono::milliseconds PromptFor{500};

    PulseLoop();
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    // False when the loop or its thread could not be made.
    bool start();
    pa_mainloop_api* api();

    // Callbacks run with the lock held; other threads take it around every call
    // into libpulse.
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

    // With the lock held: whether wake-ups are gathered. Anything that must be
    // answered promptly (starting, playing, a server connecting) leaves it off.
    void gatherWakeUps(bool on);
    // From the loop's thread: wake-ups are not gathered for a moment, so that a
    // conversation with the server that has just begun (a default output changed,
    // its details asked, the stream moved) runs at the server's pace.
    void answerPromptly();
    // Without the lock: returns once the loop has handled what had arrived when
    // this was called, so nothing received is left unread.
    void catchUp();

private:
    static int poll(struct pollfd* fds, unsigned long count, int timeout, void* self);
    int gather(int timeout);
    void interrupt();

    pa_mainloop* m_loop = nullptr;
    std::thread m_thread;
    std::recursive_mutex m_mutex;
    std::condition_variable_any m_iterated;
    uint64_t m_iterations = 0; // under the lock
    bool m_running = false;    // under the lock
    std::atomic<bool> m_gather{false};
    int m_interruptFd = -1;
    std::chrono::steady_clock::time_point m_lastWake{};    // the loop's thread only
    std::chrono::steady_clock::time_point m_promptUntil{}; // the loop's thread only
};

// A context that names itself as the program in the server's lists, connecting
// without waiting; `onState` tells when it is ready or failed. Null when it
// cannot even begin.
pa_context* connectProgramContext(pa_mainloop_api* api, pa_context_notify_cb_t onState,
                                  void* userdata);

// Lets go of a stream: no callback of it runs again, and the server forgets it.
void releaseStream(pa_stream* stream);

// Holds the loop's lock for a scope, as every call into libpulse from another
// thread must.
class LoopLock {
public:
    explicit LoopLock(PulseLoop& loop) : m_loop(loop) { m_loop.lock(); }
    explicit LoopLock(const std::unique_ptr<PulseLoop>& loop) : LoopLock(*loop) {}
    ~LoopLock() { m_loop.unlock(); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    PulseLoop& m_loop;
};

} // namespace mci
