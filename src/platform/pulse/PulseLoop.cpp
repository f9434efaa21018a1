/*
 * Runs the sound server's main loop on its own thread, with a recursive mutex held except while it
 * polls, so other threads can call into libpulse under LoopLock between polls. The custom poll
 * counts each iteration and, while wake-ups are gathered, delays waiting for new input until an
 * interval after the last wake-up. catchUp and the destructor cut that delay short by writing to
 * an eventfd. The remaining functions create a context that names the program, and release a
 * stream without further callbacks.
 */
#include "platform/pulse/PulseLoop.h"

#include <algorithm>
#include <poll.h>
#include <pthread.h>
#include <pulse/proplist.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace mci {

using std::chrono::steady_clock;

PulseLoop::PulseLoop()
    : m_loop(pa_mainloop_new()), m_interruptFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

PulseLoop::~PulseLoop() {
    // Quit is set under the lock; the interrupt then ends any gathering sleep, which polls only
    // the eventfd, so join does not wait out the interval.
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            pa_mainloop_quit(m_loop, 0);
        }
        interrupt();
        m_thread.join();
    }
    if (m_loop)
        pa_mainloop_free(m_loop);
    if (m_interruptFd >= 0)
        ::close(m_interruptFd);
}

bool PulseLoop::start() {
    if (!m_loop || m_interruptFd < 0)
        return false;
    pa_mainloop_set_poll_func(m_loop, &PulseLoop::poll, this);
    try {
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "sound-loop");
            // The thread holds the lock for its whole run; only poll lets it go.
            std::lock_guard lock(m_mutex);
            m_running = true;
            int result = 0;
            pa_mainloop_run(m_loop, &result);
            // Clearing m_running and notifying releases a catchUp that would otherwise wait for
            // iterations that will never come.
            m_running = false;
            m_iterated.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

pa_mainloop_api* PulseLoop::api() {
    return pa_mainloop_get_api(m_loop);
}

void PulseLoop::gatherWakeUps(bool on) {
    m_gather = on;
    if (!on)
        interrupt();
}

void PulseLoop::answerPromptly() {
    m_promptUntil = steady_clock::now() + PromptFor;
}

void PulseLoop::catchUp() {
    // On the loop's own thread, waiting for further iterations would wait on itself.
    if (!m_thread.joinable() || std::this_thread::get_id() == m_thread.get_id())
        return;
    std::unique_lock lock(m_mutex);
    // Gathering is switched off for the wait so the next poll answers at once; the earlier setting
    // is put back afterwards.
    const bool gather = m_gather.exchange(false);
    interrupt();
    pa_mainloop_wakeup(m_loop);
    // The poll under way may have begun before the input came; the next one sees it.
    const uint64_t handled = m_iterations + 2;
    // Each poll call adds one. If m_iterations is 5, this waits for 7, because the poll under way
    // may have begun before the input arrived. The wait is capped at 160 ms.
    m_iterated.wait_for(lock, 4 * GatherInterval,
                        [&] { return m_iterations >= handled || !m_running; });
    m_gather = gather;
}

void PulseLoop::interrupt() {
    const uint64_t one = 1;
    // The eventfd adds the value to its counter; gather reads it, which resets the counter for the
    // next sleep.
    [[maybe_unused]] const ssize_t n = ::write(m_interruptFd, &one, sizeof one);
}

// Called by the loop's thread with the lock held, as the threaded loop does it.
// While gathering, what is ready is handled at once, one message after another;
// only a wait for more begins no sooner than an interval after the last one.
int PulseLoop::poll(struct pollfd* fds, unsigned long count, int timeout, void* self) {
    auto* loop = static_cast<PulseLoop*>(self);
    ++loop->m_iterations;
    loop->m_iterated.notify_all();
    loop->m_mutex.unlock();
    int result = 0;
    // A poll with no wait comes first, so input that is already there is handled at once; only if
    // nothing is ready is the rest of the interval slept.
    if (loop->m_gather && timeout != 0 && steady_clock::now() >= loop->m_promptUntil) {
        result = ::poll(fds, nfds_t(count), 0);
        if (result == 0)
            timeout = loop->gather(timeout);
    }
    if (result == 0) {
        result = ::poll(fds, nfds_t(count), timeout);
        loop->m_lastWake = steady_clock::now();
    }
    loop->m_mutex.lock();
    return result;
}

// Sleeps out the rest of the interval since the last wake-up, unless interrupted;
// returns what is left of `timeout`.
int PulseLoop::gather(int timeout) {
    using std::chrono::milliseconds;
    const auto now = steady_clock::now();
    const int wait =
        int(std::chrono::ceil<milliseconds>(m_lastWake + GatherInterval - now).count());
    // Example: the last wake-up was 15 ms ago, so wait is 25. A timeout of 10 fires sooner anyway
    // and is returned unchanged. A timeout of 100 with 25 ms slept returns 75, and -1 stays -1.
    if (wait <= 0 || (timeout >= 0 && timeout <= wait))
        return timeout;
    pollfd interrupted{m_interruptFd, POLLIN, 0};
    if (::poll(&interrupted, 1, wait) > 0) {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_interruptFd, &value, sizeof value);
    }
    if (timeout < 0)
        return timeout;
    const auto slept = std::chrono::duration_cast<milliseconds>(steady_clock::now() - now);
    return std::max(0, timeout - int(slept.count()));
}

pa_context* connectProgramContext(pa_mainloop_api* api, pa_context_notify_cb_t onState,
                                  void* userdata) {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Echotrap");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "echotrap");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "echotrap");
    pa_context* context = pa_context_new_with_proplist(api, "Echotrap", properties);
    pa_proplist_free(properties);
    if (!context)
        return nullptr;
    pa_context_set_state_callback(context, onState, userdata);
    // PA_CONTEXT_NOAUTOSPAWN means no server is started here. On failure, the callback is cleared
    // before unref so it cannot reach userdata after null is returned.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_unref(context);
        return nullptr;
    }
    return context;
}

void releaseStream(pa_stream* stream) {
    // The callbacks are cleared first so that the state change caused by disconnecting does not
    // call into an owner that is letting go.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

} // namespace mci
