/*
 * Records the server's default input through a connection and loop thread of its own, held in a
 * State that the public methods touch only under the loop lock. start connects a context; once it
 * is ready it subscribes to server and source events and asks for the default source, and onServer
 * then onSource open a record stream on it unless it is a monitor or is already recorded.
 * onStreamState marks a ready stream up, starts the periodic delay query and reports a microphone
 * that came back. A failed or ended stream or context goes through lose, which reports the loss
 * once and waits for a default input again. onRead hands each chunk to events.data stamped with
 * its recording time, and collect shrinks the fragment at the stop and waits until input recorded
 * after it has arrived.
 */
#include "platform/pulse/MicrophoneCapture.h"

#include "platform/pulse/PulseLoop.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <thread>
#include <utility>
#include <vector>

namespace mci::pulse {

namespace {

// askDelay re-arms its timer this far ahead, so the source output's delay is asked for once a
// second while the timer exists.
constexpr pa_usec_t DelayAskUsec = 1'000'000;
// A new delay that differs from the previous one by more than 2 ms, in either direction, fires
// delayChanged; smaller drifts pass without an event.
constexpr pa_usec_t DelayChangeUsec = 2'000;
// At the stop, what the server holds is asked for in fragments this small, and
// waited for at most a fragment and this.
constexpr pa_usec_t CollectFragmentUsec = 20'000;
constexpr pa_usec_t CollectSlackUsec = 500'000;
// A server that went away is asked for again this often.
constexpr pa_usec_t RetryUsec = 500'000;

// Drops this side's reference to an operation whose answer comes only through its callback; a null
// operation, from a request the library refused, is skipped.
template <typename Operation> void forget(Operation* operation) {
    if (operation)
        pa_operation_unref(operation);
}

} // namespace

// Touched on the loop thread or under the loop lock. The exceptions are lastRecorded, which
// collect reads without the lock, and shownDescription, which description() reads under
// descriptionMutex alone.
struct MicrophoneCapture::State {
    std::unique_ptr<PulseLoop> loop;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    // Exists only after a connection failed or could not start while capturing; closeAll frees it.
    pa_time_event* retry = nullptr;
    // What the server holds of the input before it hands it over (a filter's or
    // a card's buffer, a block of the output a remapped input hears): input that
    // arrives was recorded that long before. Asked for now and then.
    pa_time_event* delayTimer = nullptr;
    // Subtracted from every read's clock time; zero until the first answer for a stream arrives.
    pa_usec_t delayUsec = 0;
    std::atomic<pa_usec_t> lastRecorded{0}; // when the newest input was recorded
    pa_sample_spec sampleSpec{};
    pa_usec_t fragmentUsec = 50'000;
    Events events;
    bool capturing = false;
    // The source recorded now (or being connected), and whether it came up.
    std::string source;
    std::string recordedDescription;
    bool up = false;
    // The microphone that went away, until another comes.
    bool missing = false;
    std::string lastDescription;
    std::mutex descriptionMutex;
    std::string shownDescription;
    std::vector<char> silence;

    // closeAll runs under the loop lock so no callback runs halfway through the teardown; the loop
    // itself is destroyed only after the lock is released.
    ~State() {
        if (!loop)
            return;
        {
            loop->lock();
            closeAll();
            loop->unlock();
        }
        loop.reset();
    }

    void setShown(const std::string& text) {
        std::lock_guard lock(descriptionMutex);
        shownDescription = text;
    }

    void connectContext() {
        // The old context and its stream go first, so their callbacks no longer reach this state.
        // context stays null when connecting could not even start, which start and onRetry answer
        // with armRetry.
        dropContext();
        context = connectProgramContext(loop->api(), &State::onContextState, this);
    }

    void dropContext() {
        closeStream();
        if (!context)
            return;
        // Callbacks are detached before disconnecting, so the state change the disconnect causes
        // does not reach onContextState and its lose and armRetry.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // Asks for the source output's info only while a stream is up, but re-arms the timer in every
    // case, so the query keeps repeating until closeAll frees the timer.
    void askDelay() {
        if (stream && up && context)
            forget(pa_context_get_source_output_info(context, pa_stream_get_index(stream),
                                                     &State::onDelay, this));
        if (!delayTimer)
            delayTimer = loop->api()->time_new(loop->api(), nullptr, &State::onDelayTimer, this);
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, DelayAskUsec);
        loop->api()->time_restart(delayTimer, &when);
    }

    static void onDelayTimer(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
        static_cast<State*>(self)->askDelay();
    }

    static void onDelay(pa_context*, const pa_source_output_info* info, int eol, void* self) {
        auto* state = static_cast<State*>(self);
        if (eol != 0 || !info)
            return;
        // The stream's buffered time plus the source's own latency: 30 000 µs buffered and 10 000
        // µs at the source give 40 000 µs, taken off each read's timestamp.
        const pa_usec_t delay = info->buffer_usec + info->source_usec;
        const pa_usec_t before = std::exchange(state->delayUsec, delay);
        // From 40 000 to 41 500 µs (a change of 1 500) nothing fires; from 40 000 to 43 000 µs (3
        // 000) delayChanged fires.
        if ((delay > before ? delay - before : before - delay) > DelayChangeUsec &&
            state->events.delayChanged)
            state->events.delayChanged();
    }

    void closeStream() {
        // Wake-up gathering is turned on only once a stream is ready, so it is turned off whenever
        // the stream goes.
        if (loop)
            loop->gatherWakeUps(false);
        if (stream) {
            releaseStream(stream);
            stream = nullptr;
        }
        // Clearing up and source makes onServer and onSource record the default again, even under
        // the same name.
        up = false;
        source.clear();
    }

    void closeAll() {
        // With capturing cleared, onRetry, onServer and onSource ignore late answers; events are
        // emptied so no callback reaches the caller after stop.
        capturing = false;
        if (retry) {
            loop->api()->time_free(retry);
            retry = nullptr;
        }
        if (delayTimer) {
            loop->api()->time_free(delayTimer);
            delayTimer = nullptr;
        }
        dropContext();
        events = {};
        setShown({});
    }

    // The microphone recorded until now is gone: silence from here, said once.
    void lose() {
        // Read before closeStream clears them. gone fires only for a stream that had come up and
        // while no loss is pending, so repeated failures report once; onStreamState resets missing
        // and fires found.
        const bool wasRecording = up;
        const std::string name = recordedDescription;
        closeStream();
        setShown({});
        if (wasRecording && !missing) {
            missing = true;
            lastDescription = name;
            if (events.gone)
                events.gone(name);
        }
    }

    // Only a ready context is asked; onServer takes the answer.
    void askDefault() {
        if (context && pa_context_get_state(context) == PA_CONTEXT_READY)
            forget(pa_context_get_server_info(context, &State::onServer, this));
    }

    void record(const pa_source_info& info) {
        closeStream();
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
        stream = pa_stream_new_with_proplist(context, "Recording the microphone", &sampleSpec,
                                             nullptr, properties);
        pa_proplist_free(properties);
        if (!stream)
            return;
        // Set before connecting so that onServer and onSource see this source as taken while it
        // connects; the description falls back to the source's name.
        source = info.name;
        recordedDescription = info.description ? info.description : info.name;
        pa_stream_set_state_callback(stream, &State::onStreamState, this);
        pa_stream_set_read_callback(stream, &State::onRead, this);
        pa_buffer_attr attr{};
        // -1 leaves these to the server. Only fragsize is chosen: 50 000 µs of 48 kHz stereo
        // 16-bit input is 2 400 frames of 4 bytes, 9 600 bytes per hand-over.
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(fragmentUsec, &sampleSpec));
        // Kept on this input: when it goes, the server would move the stream to
        // another, which may be no microphone at all.
        if (pa_stream_connect_record(
                stream, info.name, &attr,
                pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0)
            closeStream();
    }

    static void onContextState(pa_context* c, void* self) {
        auto* state = static_cast<State*>(self);
        const pa_context_state_t now = pa_context_get_state(c);
        if (now == PA_CONTEXT_READY) {
            pa_context_set_subscribe_callback(c, &State::onEvent, state);
            // Server events can bring a new default source, and source events a source that
            // appeared or went.
            forget(pa_context_subscribe(
                c,
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
                nullptr, nullptr));
            state->askDefault();
        } else if (!PA_CONTEXT_IS_GOOD(now)) {
            // A failed or terminated context loses the microphone and retries after RetryUsec;
            // intermediate connecting states are ignored.
            state->lose();
            state->stream = nullptr;
            state->armRetry();
        }
    }

    // A timer is created only while capturing, but an existing one is re-armed regardless; onRetry
    // returns at once when capture has stopped.
    void armRetry() {
        if (!retry && capturing)
            retry = loop->api()->time_new(loop->api(), nullptr, &State::onRetry, this);
        if (retry) {
            timeval when{};
            pa_gettimeofday(&when);
            pa_timeval_add(&when, RetryUsec);
            loop->api()->time_restart(retry, &when);
        }
    }

    static void onRetry(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
        auto* state = static_cast<State*>(self);
        if (!state->capturing)
            return;
        // A context that is still connecting or ready is left alone.
        if (state->context && PA_CONTEXT_IS_GOOD(pa_context_get_state(state->context)))
            return;
        state->connectContext();
        if (!state->context)
            state->armRetry();
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
        auto* state = static_cast<State*>(self);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        // Any server event, and any source added or removed, asks for the default again; a plain
        // change to a source is ignored.
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER ||
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
            state->askDefault();
    }

    static void onServer(pa_context* c, const pa_server_info* info, void* self) {
        auto* state = static_cast<State*>(self);
        if (!info || !info->default_source_name || !state->capturing)
            return;
        // Nothing is asked when the stream already records the default, so repeated server events
        // do not reopen it.
        if (state->stream && state->source == info->default_source_name)
            return;
        forget(pa_context_get_source_info_by_name(c, info->default_source_name, &State::onSource,
                                                  state));
    }

    static void onSource(pa_context*, const pa_source_info* info, int eol, void* self) {
        auto* state = static_cast<State*>(self);
        if (eol != 0 || !info || !state->capturing)
            return;
        // A monitor is never taken for the microphone; the capture keeps waiting instead.
        if (info->monitor_of_sink != PA_INVALID_INDEX)
            return;
        if (state->stream && state->source == info->name)
            return;
        state->record(*info);
    }

    static void onStreamState(pa_stream* s, void* self) {
        auto* state = static_cast<State*>(self);
        if (s != state->stream)
            return;
        const pa_stream_state_t now = pa_stream_get_state(s);
        if (now == PA_STREAM_READY) {
            state->up = true;
            // Zeroed until askDelay's answer arrives, so reads right after a reconnect are not
            // stamped with the previous source's delay.
            state->delayUsec = 0;
            state->askDelay();
            // Input comes a fragment at a time: the thread need not wake for less.
            state->loop->gatherWakeUps(true);
            state->setShown(state->recordedDescription);
            if (state->missing) {
                state->missing = false;
                if (state->events.found)
                    state->events.found(state->recordedDescription);
            }
        } else if (now == PA_STREAM_FAILED || now == PA_STREAM_TERMINATED) {
            // lose clears the stream, and askDefault then looks for a new default.
            state->lose();
            // Another default input may be there already.
            state->askDefault();
        }
    }

    static void onRead(pa_stream* s, size_t, void* self) {
        auto* state = static_cast<State*>(self);
        // Every chunk in this batch gets one timestamp, the read time minus the server's delay;
        // lastRecorded lets collect see input recorded after the stop.
        const pa_usec_t now = pa_rtclock_now() - state->delayUsec;
        state->lastRecorded = now;
        const void* bytes = nullptr;
        size_t length = 0;
        while (pa_stream_peek(s, &bytes, &length) == 0 && length > 0) {
            if (state->events.data) {
                // A null pointer with a length marks a hole; it is passed on as that many bytes of
                // silence, 0x80 for unsigned 8-bit samples and 0 for signed 16-bit.
                if (bytes) {
                    state->events.data(bytes, length, now);
                } else {
                    state->silence.assign(
                        length, state->sampleSpec.format == PA_SAMPLE_U8 ? char(0x80) : 0);
                    state->events.data(state->silence.data(), length, now);
                }
            }
            // Dropped even without a data callback, so the server's buffer keeps draining.
            pa_stream_drop(s);
        }
    }
};

MicrophoneCapture::MicrophoneCapture() : m_state(std::make_unique<State>()) {}
MicrophoneCapture::~MicrophoneCapture() = default;

// The loop thread is created once and kept across starts. The previous capture is closed before
// the format changes. Returns false when the context cannot even be created, though a retry is
// armed then, since capturing is already set.
bool MicrophoneCapture::start(const AudioFormat& format, uint64_t fragmentUsec, Events events) {
    State& state = *m_state;
    if (!state.loop) {
        auto made = std::make_unique<PulseLoop>();
        if (!made->start())
            return false;
        state.loop = std::move(made);
    }
    state.loop->lock();
    state.closeAll();
    // Only unsigned 8-bit and signed 16-bit little-endian are asked for; any bit count other than
    // 8 becomes 16-bit.
    state.sampleSpec.format = format.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    state.sampleSpec.rate = uint32_t(format.rate);
    state.sampleSpec.channels = uint8_t(format.channels);
    state.events = std::move(events);
    state.fragmentUsec = fragmentUsec;
    state.capturing = true;
    // A new capture starts with no pending loss, so its first loss is reported.
    state.missing = false;
    state.connectContext();
    const bool asked = state.context != nullptr;
    if (!asked)
        state.armRetry();
    state.loop->unlock();
    return asked;
}

// The new size is kept for later streams; a stream already up is renegotiated in place without
// waiting for the server's answer.
void MicrophoneCapture::setFragment(uint64_t fragmentUsec) {
    State& state = *m_state;
    if (!state.loop)
        return;
    state.loop->lock();
    state.fragmentUsec = fragmentUsec;
    if (state.stream && state.up) {
        pa_buffer_attr attr{};
        attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(fragmentUsec, &state.sampleSpec));
        forget(pa_stream_set_buffer_attr(state.stream, &attr, nullptr, nullptr));
    }
    state.loop->unlock();
}

void MicrophoneCapture::collect() {
    State& state = *m_state;
    if (!state.loop)
        return;
    // Taken before the lock, so input recorded at or after this call counts as having arrived.
    const pa_usec_t asked = pa_rtclock_now();
    state.loop->lock();
    const bool recording = state.stream && state.up;
    const pa_usec_t fragmentUsec = state.fragmentUsec;
    if (recording) {
        pa_buffer_attr attr{};
        attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        // 20 ms fragments make the server hand over what it holds sooner than at the next full
        // fragment.
        attr.fragsize = uint32_t(pa_usec_to_bytes(CollectFragmentUsec, &state.sampleSpec));
        forget(pa_stream_set_buffer_attr(state.stream, &attr, nullptr, nullptr));
        state.loop->gatherWakeUps(false);
    }
    state.loop->unlock();
    if (!recording)
        return;
    // Until input recorded after the stop arrives, as long as the server may take
    // to hand over a fragment.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::microseconds(fragmentUsec + CollectSlackUsec);
    // Polls every 5 ms without the lock; with a 50 ms fragment the wait ends after at most 550 ms
    // even if nothing arrives.
    while (state.lastRecorded.load() < asked && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void MicrophoneCapture::stop() {
    if (!m_state->loop)
        return;
    m_state->loop->lock();
    // Under the loop lock, so once the lock is released no callback is running and events are
    // empty.
    m_state->closeAll();
    m_state->loop->unlock();
}

std::string MicrophoneCapture::description() {
    std::lock_guard lock(m_state->descriptionMutex);
    return m_state->shownDescription;
}

} // namespace mci::pulse
