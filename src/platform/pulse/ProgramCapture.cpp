/*
 * Records one chosen program's sound by opening a record stream on the sink monitor for each of
 * its playback streams and feeding those streams to a ProgramMix, whose output goes to
 * callbacks.data. A context mirrors the server's sink inputs, clients and sink monitors through
 * subscriptions. Once the first three lists have ended, sync opens a member for each matching
 * input that has none, and an end, move or failure closes it and asks again. A tick keeps the mix
 * advancing while nothing plays, a start timeout reports failure when the lists never end, and
 * stop shrinks the fragments, waits until each member has read what the server held, then finishes
 * the mix.
 */
#include "platform/pulse/ProgramCapture.h"

#include "platform/mci/CommandLine.h"
#include "platform/pulse/ProgramMix.h"
#include "platform/pulse/PulseLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <set>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>

namespace mci {

// Case-insensitive. An empty chosen name matches nothing, and an empty chosen binary accepts any
// binary. The choice {"Player", ""} matches "player" from any binary, while {"Player",
// "player-bin"} also needs that binary.
bool programMatches(const ProgramChoice& chosen, const std::string& name,
                    const std::string& binary) {
    return !chosen.name.empty() && toLower(chosen.name) == toLower(name) &&
           (chosen.binary.empty() || toLower(chosen.binary) == toLower(binary));
}

namespace {

// The default fragment, and the size at or below which stop does not wait for held input.
constexpr pa_usec_t FragmentUsec = 50'000;
// The shortest interval between ticks of the mix.
constexpr pa_usec_t TickUsec = 100'000;
// At the stop, what the server holds is asked for in pieces this small, and
// waited for at most a fragment and this.
constexpr pa_usec_t CollectFragmentUsec = 20'000;
constexpr pa_usec_t CollectSlackUsec = 500'000;
// If the first lists have not all ended within 3 s of start, failure is reported.
constexpr pa_usec_t StartTimeoutUsec = 3'000'000;
// A stream that the server ends again and again before it gives anything is left
// alone until its program's stream changes.
constexpr int MaxFailuresInARow = 3;
// How long programs() waits for the first lists after connecting.
constexpr auto FirstListWait = std::chrono::milliseconds(1000);
// While a context is broken, programs() reconnects at most this often.
constexpr auto ReconnectInterval = std::chrono::seconds(2);

template <typename Operation> void forget(Operation* operation) {
    if (operation)
        pa_operation_unref(operation);
}

// Missing keys, or a missing list, give an empty string.
std::string property(const pa_proplist* properties, const char* key) {
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? value : "";
}

// ours compares the process id property with this process's own, so this program's streams never
// count as the chosen program; a missing application name falls back to the binary.
struct Named {
    std::string name;
    std::string binary;
    std::string iconName;
    bool ours = false;

    explicit Named(const pa_proplist* properties)
        : name(property(properties, PA_PROP_APPLICATION_NAME)),
          binary(property(properties, PA_PROP_APPLICATION_PROCESS_BINARY)),
          iconName(property(properties, PA_PROP_APPLICATION_ICON_NAME)),
          ours(property(properties, PA_PROP_APPLICATION_PROCESS_ID) == std::to_string(::getpid())) {
        if (name.empty())
            name = binary;
    }
    Named() = default;
};

} // namespace

struct ProgramCapture::State {
    struct Input {
        Named named;
        uint32_t client = PA_INVALID_INDEX;
        uint32_t sink = PA_INVALID_INDEX;
    };
    // Heap-allocated so the pointer given to the stream callbacks stays valid while the map
    // changes around it.
    struct Member {
        State* state = nullptr;
        uint32_t input = PA_INVALID_INDEX;
        pa_stream* stream = nullptr;
        ProgramMix::Member id = 0;
        // Every byte peeked from this stream so far; compared with collectUntil at the stop.
        uint64_t readBytes = 0;
        // At the stop: read up to here, asked again once input came after asking.
        std::optional<uint64_t> collectUntil;
        bool inputSinceAsked = false;
    };

    std::unique_ptr<PulseLoop> loop;
    pa_context* context = nullptr;
    std::chrono::steady_clock::time_point lastConnect{};
    // Counts down from 3, one for each first list that ends; listed becomes true at zero.
    int listsPending = 0;
    bool listed = false;
    std::map<uint32_t, Input> inputs;
    std::map<uint32_t, Named> clients;
    std::map<uint32_t, std::string> monitors; // of each sink

    // Atomic because setFragment stores it before taking the loop lock.
    std::atomic<pa_usec_t> fragmentUsec{FragmentUsec};
    // A server that ends a program's record stream with its stream, dropping what
    // it held of it (PipeWire), is asked for small fragments whatever the pace:
    // else the end of every stream would lose up to a fragment.
    bool dropsHeldAtEnd = false;
    // The size that streams and mix were last set to; applyFragment makes it follow
    // wantedFragment.
    pa_usec_t appliedFragmentUsec = FragmentUsec;
    bool capturing = false;
    bool collecting = false;
    bool failureReported = false;
    bool startReported = false;
    ProgramChoice program;
    pa_sample_spec sampleSpec{};
    CaptureCallbacks callbacks;
    std::unique_ptr<ProgramMix> mix;
    std::map<uint32_t, std::unique_ptr<Member>> members; // by sink input
    // Reset to 0 on every read and raised by a failed connect, end or move, so only a stream that
    // keeps ending before it delivers anything reaches MaxFailuresInARow.
    std::map<uint32_t, int> failures;                    // by sink input
    // The clients belonging to the program; programQuit fires when the last one is removed.
    std::set<uint32_t> programClients;
    // -1 makes the first report go out even when it is zero streams.
    int reportedStreams = -1;
    pa_time_event* tick = nullptr;
    pa_time_event* timeout = nullptr;

    ~State();
    bool ensureContext();
    void dropContext();
    bool matches(const Input& input) const {
        return !input.named.ours && programMatches(program, input.named.name, input.named.binary);
    }
    void sync();
    void createMember(uint32_t index, const Input& input);
    void applyFragment();
    pa_usec_t wantedFragment() const { return dropsHeldAtEnd ? FragmentUsec : fragmentUsec.load(); }
    // Silence while nothing plays is handed over at the pace, whatever the
    // server's fragments.
    pa_usec_t tickUsec() const { return std::max(TickUsec, fragmentUsec.load()); }
    bool askHeld();
    bool allCollected() const;
    void closeMember(uint32_t index);
    void recordAgain(Member* member);
    void closeCapture();
    void reportStreams();
    void reportFailure();
    void reportStarted();
    void freeTimer(pa_time_event*& event);
    void listDone();

    static void onContextState(pa_context* context, void* self);
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                        void* self);
    static void onInput(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
    static void onClient(pa_context* context, const pa_client_info* info, int eol, void* self);
    static void onSink(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void onServer(pa_context* context, const pa_server_info* info, void* self);
    // The first lists after connecting: the program list is known once all three
    // have ended.
    template <typename Info, void (*Each)(pa_context*, const Info*, int, void*)>
    static void onListed(pa_context* context, const Info* info, int eol, void* self) {
        // Entries go to the usual handler; the end of the list counts down listsPending.
        if (eol == 0)
            Each(context, info, eol, self);
        else
            static_cast<State*>(self)->listDone();
    }
    static void onStreamState(pa_stream* stream, void* data);
    static void onStreamMoved(pa_stream* stream, void* data);
    static void onRead(pa_stream* stream, size_t bytes, void* data);
    static void onHeldKnown(pa_stream* stream, int success, void* data);
    static void onTick(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self);
    static void onTimeout(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self);
};

ProgramCapture::State::~State() {
    if (!loop)
        return;
    {
        LoopLock lock(*loop);
        closeCapture();
        dropContext();
    }
    loop.reset();
}

// Starts the loop thread on first use, then keeps a good context or replaces a failed one;
// lastConnect lets programs() space out reconnects.
bool ProgramCapture::State::ensureContext() {
    if (!loop) {
        auto made = std::make_unique<PulseLoop>();
        if (!made->start())
            return false;
        loop = std::move(made);
    }
    LoopLock lock(*loop);
    if (context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        return true;
    dropContext();
    lastConnect = std::chrono::steady_clock::now();
    context = connectProgramContext(loop->api(), &State::onContextState, this);
    return context != nullptr;
}

void ProgramCapture::State::dropContext() {
    // The mirrors hold indices of the old connection, so they are emptied together with it.
    listed = false;
    listsPending = 0;
    inputs.clear();
    clients.clear();
    monitors.clear();
    if (!context)
        return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

void ProgramCapture::State::onContextState(pa_context* c, void* self) {
    auto* state = static_cast<State*>(self);
    const pa_context_state_t now = pa_context_get_state(c);
    if (now == PA_CONTEXT_READY) {
        pa_context_set_subscribe_callback(c, &State::onEvent, state);
        forget(pa_context_subscribe(c,
                                    pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                           PA_SUBSCRIPTION_MASK_SINK |
                                                           PA_SUBSCRIPTION_MASK_CLIENT),
                                    nullptr, nullptr));
        // The server's name decides dropsHeldAtEnd.
        forget(pa_context_get_server_info(c, &State::onServer, state));
        // Sinks first: a stream is recorded on its sink's monitor.
        state->listsPending = 3;
        forget(pa_context_get_sink_info_list(c, &State::onListed<pa_sink_info, &State::onSink>,
                                             state));
        forget(pa_context_get_client_info_list(
            c, &State::onListed<pa_client_info, &State::onClient>, state));
        forget(pa_context_get_sink_input_info_list(
            c, &State::onListed<pa_sink_input_info, &State::onInput>, state));
    } else if (!PA_CONTEXT_IS_GOOD(now)) {
        // A context that fails before or after the start ends the capture through reportFailure.
        state->listed = false;
        state->reportFailure();
    }
}

void ProgramCapture::State::onEvent(pa_context* c, pa_subscription_event_type_t type,
                                    uint32_t index, void* self) {
    auto* state = static_cast<State*>(self);
    state->loop->answerPromptly();
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        if (!removed) {
            // A new or changed input is read again; onInput updates the mirror and syncs.
            forget(pa_context_get_sink_input_info(c, index, &State::onInput, state));
            return;
        }
        // A removed input leaves the mirror, its failure count and its member, and the stream
        // count is reported.
        state->inputs.erase(index);
        state->failures.erase(index);
        state->closeMember(index);
        state->reportStreams();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        if (!removed)
            forget(pa_context_get_sink_info_by_index(c, index, &State::onSink, state));
        else
            state->monitors.erase(index);
    } else if (facility == PA_SUBSCRIPTION_EVENT_CLIENT) {
        if (!removed) {
            forget(pa_context_get_client_info(c, index, &State::onClient, state));
            return;
        }
        state->clients.erase(index);
        // Fires only when the removed client was one of the program's and no other remains, and
        // only while capturing.
        if (state->programClients.erase(index) > 0 && state->programClients.empty() &&
            state->capturing && state->callbacks.programQuit)
            state->callbacks.programQuit();
    }
}

void ProgramCapture::State::onInput(pa_context*, const pa_sink_input_info* info, int eol,
                                    void* self) {
    auto* state = static_cast<State*>(self);
    if (eol != 0 || !info)
        return;
    // operator[] creates the entry for an input not seen before.
    Input& input = state->inputs[info->index];
    input.named = Named(info->proplist);
    input.client = info->client;
    input.sink = info->sink;
    // Collected only while capturing; start gathers the clients already in the mirrors.
    if (state->capturing && state->matches(input) && input.client != PA_INVALID_INDEX)
        state->programClients.insert(input.client);
    // Before the first lists end, sync is left to listDone.
    if (state->listed)
        state->sync();
}

void ProgramCapture::State::onClient(pa_context*, const pa_client_info* info, int eol, void* self) {
    auto* state = static_cast<State*>(self);
    if (eol != 0 || !info)
        return;
    const Named& named = state->clients[info->index] = Named(info->proplist);
    if (state->capturing && !named.ours && programMatches(state->program, named.name, named.binary))
        state->programClients.insert(info->index);
}

void ProgramCapture::State::onServer(pa_context*, const pa_server_info* info, void* self) {
    auto* state = static_cast<State*>(self);
    // False when the answer or its name is missing.
    state->dropsHeldAtEnd =
        info && info->server_name &&
        std::string_view(info->server_name).find("PipeWire") != std::string_view::npos;
    if (state->capturing)
        state->applyFragment();
}

void ProgramCapture::State::onSink(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* state = static_cast<State*>(self);
    // A sink without a monitor offers nothing to record.
    if (eol != 0 || !info || !info->monitor_source_name)
        return;
    state->monitors[info->index] = info->monitor_source_name;
    if (state->listed)
        state->sync();
}

// Every stream of the program has its record stream, and only those.
void ProgramCapture::State::sync() {
    // A stream that starts during the stop's collection is not waited for.
    if (!capturing || !listed || failureReported || collecting)
        return;
    for (const auto& [index, input] : inputs) {
        // Inputs that already have a member, do not match, or have failed three times in a row are
        // skipped.
        if (members.contains(index) || !matches(input) || failures[index] >= MaxFailuresInARow)
            continue;
        // An input whose sink monitor is not known yet waits; onSink's sync picks it up.
        if (monitors.contains(input.sink))
            createMember(index, input);
    }
    reportStreams();
}

void ProgramCapture::State::createMember(uint32_t index, const Input& input) {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
    pa_proplist_sets(properties, "media.category", "Capture");
    pa_proplist_sets(properties, "channelmix.normalize", "true");
    pa_stream* stream = pa_stream_new_with_proplist(
        context, ("Recording " + input.named.name).c_str(), &sampleSpec, nullptr, properties);
    pa_proplist_free(properties);
    if (!stream)
        return;
    auto member = std::make_unique<Member>();
    member->state = this;
    member->input = index;
    member->stream = stream;
    // join gives the id under which this stream's input is mixed.
    member->id = mix->join();
    pa_stream_set_state_callback(stream, &State::onStreamState, member.get());
    pa_stream_set_read_callback(stream, &State::onRead, member.get());
    pa_stream_set_moved_callback(stream, &State::onStreamMoved, member.get());
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(
        pa_usec_to_bytes(collecting ? CollectFragmentUsec : appliedFragmentUsec, &sampleSpec));
    // Only this stream, on the monitor of the sink it plays to; never moved to
    // another source when it ends (that would be the microphone).
    pa_stream_set_monitor_stream(stream, index);
    const int connected =
        pa_stream_connect_record(stream, monitors[input.sink].c_str(), &attr,
                                 pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE));
    // Stored before the connect result is checked, so closeMember can find it and leave the mix.
    members.emplace(index, std::move(member));
    if (connected < 0) {
        ++failures[index];
        closeMember(index);
    }
}

void ProgramCapture::State::closeMember(uint32_t index) {
    const auto found = members.find(index);
    if (found == members.end())
        return;
    // Moved out of the map first; the member is destroyed at the end of this call, after its
    // stream is released and its id has left the mix.
    std::unique_ptr<Member> member = std::move(found->second);
    members.erase(found);
    if (pa_stream* s = member->stream) {
        releaseStream(s);
    }
    if (mix)
        mix->leave(member->id);
}

void ProgramCapture::State::closeCapture() {
    while (!members.empty())
        closeMember(members.begin()->first);
    // Timers go before capturing is cleared; onTick also frees its own timer once the mix is gone.
    freeTimer(tick);
    freeTimer(timeout);
    capturing = false;
    collecting = false;
    mix.reset();
    // Emptied so no callback reaches the caller after stop.
    callbacks = {};
    programClients.clear();
    failures.clear();
    if (loop)
        loop->gatherWakeUps(false);
}

void ProgramCapture::State::listDone() {
    // A count already at zero, after a dropped context, ignores late list ends.
    if (listsPending > 0 && --listsPending == 0) {
        listed = true;
        reportStarted();
        sync();
    }
}

void ProgramCapture::State::freeTimer(pa_time_event*& event) {
    if (event) {
        pa_mainloop_api* api = loop->api();
        api->time_free(event);
        event = nullptr;
    }
}

void ProgramCapture::State::reportStreams() {
    if (!capturing)
        return;
    const int streams = int(members.size());
    // Reports only changes; the caller sees each count once.
    if (streams == reportedStreams)
        return;
    reportedStreams = streams;
    if (callbacks.programStreams)
        callbacks.programStreams(streams);
}

void ProgramCapture::State::reportFailure() {
    if (!capturing || failureReported)
        return;
    // Reported once per capture; every member is closed and nothing more is started, since sync
    // and reportStarted check failureReported.
    failureReported = true;
    while (!members.empty())
        closeMember(members.begin()->first);
    loop->gatherWakeUps(false);
    if (callbacks.failed)
        callbacks.failed();
}

void ProgramCapture::State::reportStarted() {
    if (!capturing || startReported || failureReported)
        return;
    startReported = true;
    freeTimer(timeout);
    loop->gatherWakeUps(true);
    if (callbacks.started)
        callbacks.started();
}

void ProgramCapture::State::onStreamState(pa_stream* s, void* data) {
    auto* member = static_cast<Member*>(data);
    const pa_stream_state_t now = pa_stream_get_state(s);
    // The mix learns the clock time at which this member's input begins.
    if (now == PA_STREAM_READY && member->state->mix)
        member->state->mix->began(member->id, pa_rtclock_now());
    // Any failed or terminated state reopens through recordAgain.
    if (!PA_STREAM_IS_GOOD(now))
        member->state->recordAgain(member);
}

void ProgramCapture::State::onStreamMoved(pa_stream*, void* data) {
    // Recorded only where its program's stream is: a record stream the server moved
    // anyway records something else now.
    auto* member = static_cast<Member*>(data);
    member->state->recordAgain(member);
}

// The server ends the record stream when the program's stream ends or moves to
// another sink; one that still exists is recorded again where it is now.
void ProgramCapture::State::recordAgain(Member* member) {
    // Copied because closeMember destroys member.
    const uint32_t index = member->input;
    loop->answerPromptly();
    // Counted as a failure; a read before the reopen would have reset it.
    ++failures[index];
    closeMember(index);
    reportStreams();
    // If the input still exists, onInput's sync opens it again on its current sink.
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY)
        forget(pa_context_get_sink_input_info(context, index, &State::onInput, this));
}

void ProgramCapture::State::onRead(pa_stream* s, size_t readable, void* data) {
    auto* member = static_cast<Member*>(data);
    State* state = member->state;
    while (readable > 0) {
        const void* bytes = nullptr;
        size_t length = 0;
        if (pa_stream_peek(s, &bytes, &length) < 0 || length == 0)
            break;
        // Each chunk is stamped with its read time on the clock the mix uses.
        state->mix->add(member->id, bytes, length, pa_rtclock_now());
        member->readBytes += length;
        pa_stream_drop(s);
        // min keeps readable from wrapping when a chunk is longer than announced.
        readable -= std::min(readable, length);
    }
    state->failures[member->input] = 0;
    // exchange makes this happen once per member, at its first read after askHeld.
    if (state->collecting && !std::exchange(member->inputSinceAsked, true)) {
        // The server keeps back up to a fragment of what an output rendered until
        // the output's next period: what it holds is asked again once that began.
        member->collectUntil.reset();
        forget(pa_stream_update_timing_info(s, &State::onHeldKnown, member));
    }
}

// What the server holds is what it wrote into the stream and we have not read.
void ProgramCapture::State::onHeldKnown(pa_stream* s, int success, void* data) {
    auto* member = static_cast<Member*>(data);
    const pa_timing_info* info = success ? pa_stream_get_timing_info(s) : nullptr;
    if (!info || info->read_index_corrupt || info->write_index_corrupt) {
        // Without counts, what has been read counts as all there is.
        member->collectUntil = member->readBytes;
        return;
    }
    // With write_index 96 000, read_index 88 000 and 40 000 bytes read, held is 8 000 and
    // collection runs until 48 000 bytes.
    const int64_t held = std::max<int64_t>(0, info->write_index - info->read_index);
    member->collectUntil = member->readBytes + uint64_t(held);
}

void ProgramCapture::State::applyFragment() {
    const pa_usec_t wanted = wantedFragment();
    if (wanted == appliedFragmentUsec)
        return;
    appliedFragmentUsec = wanted;
    if (mix)
        mix->setFragment(wanted);
    for (const auto& [index, member] : members) {
        // Only ready streams are renegotiated; the current attributes are kept apart from
        // fragsize.
        if (pa_stream_get_state(member->stream) != PA_STREAM_READY)
            continue;
        pa_buffer_attr attr = *pa_stream_get_buffer_attr(member->stream);
        attr.fragsize = uint32_t(pa_usec_to_bytes(wanted, &sampleSpec));
        forget(pa_stream_set_buffer_attr(member->stream, &attr, nullptr, nullptr));
    }
}

// With fragments larger than the device's own, the server may hold most of a
// fragment of each stream: it is asked to hand it over in small pieces. False
// when nothing is worth waiting for.
bool ProgramCapture::State::askHeld() {
    // At 50 ms or less the held input is not waited for, and false lets stop skip the wait.
    if (!capturing || failureReported || appliedFragmentUsec <= FragmentUsec)
        return false;
    collecting = true;
    loop->gatherWakeUps(false);
    for (const auto& [index, member] : members) {
        if (pa_stream_get_state(member->stream) != PA_STREAM_READY) {
            // A member that is not ready counts as collected at once.
            member->inputSinceAsked = true;
            member->collectUntil = member->readBytes;
            continue;
        }
        pa_buffer_attr attr = *pa_stream_get_buffer_attr(member->stream);
        attr.fragsize = uint32_t(pa_usec_to_bytes(CollectFragmentUsec, &sampleSpec));
        forget(pa_stream_set_buffer_attr(member->stream, &attr, nullptr, nullptr));
        // onHeldKnown sets collectUntil; onRead asks again after the first input arrives.
        forget(pa_stream_update_timing_info(member->stream, &State::onHeldKnown, member.get()));
    }
    return true;
}

// A stream that ended meanwhile has left the members: nothing more comes of it.
bool ProgramCapture::State::allCollected() const {
    // True for no members at all.
    return std::all_of(members.begin(), members.end(), [](const auto& entry) {
        const Member& member = *entry.second;
        return member.inputSinceAsked && member.collectUntil &&
               member.readBytes >= *member.collectUntil;
    });
}

void ProgramCapture::State::onTick(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
    auto* state = static_cast<State*>(self);
    // With the capture closed or the context gone, the tick frees itself and stops.
    if (!state->mix || !state->context) {
        state->freeTimer(state->tick);
        return;
    }
    // Picks up a wanted size that changed, including one set by onServer.
    state->applyFragment();
    const pa_usec_t now = pa_rtclock_now();
    state->mix->tick(now);
    // Re-armed on the same timer for the next tick.
    pa_context_rttime_restart(state->context, state->tick, now + state->tickUsec());
}

void ProgramCapture::State::onTimeout(pa_mainloop_api*, pa_time_event*, const timeval*,
                                      void* self) {
    auto* state = static_cast<State*>(self);
    state->freeTimer(state->timeout);
    // Failure only when the first lists never ended.
    if (!state->startReported)
        state->reportFailure();
}

ProgramCapture::ProgramCapture() : m_state(std::make_unique<State>()) {}

ProgramCapture::~ProgramCapture() = default;

void ProgramCapture::setFragment(uint64_t fragmentUsec) {
    State& state = *m_state;
    // Zero gives the default.
    state.fragmentUsec = fragmentUsec > 0 ? fragmentUsec : FragmentUsec;
    if (!state.loop)
        return;
    LoopLock lock(*state.loop);
    if (state.capturing)
        state.applyFragment();
}

bool ProgramCapture::start(const AudioFormat& format, const ProgramChoice& program,
                           CaptureCallbacks callbacks) {
    State& state = *m_state;
    // Fails without a data callback or a program name, or when no context can be made.
    if (!callbacks.data || program.name.empty() || !state.ensureContext())
        return false;
    LoopLock lock(*state.loop);
    state.closeCapture();
    state.sampleSpec.format = format.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    state.sampleSpec.rate = uint32_t(format.rate);
    state.sampleSpec.channels = uint8_t(format.channels);
    // An invalid spec, such as zero rate or channels, returns false with the previous capture
    // already closed.
    if (!pa_sample_spec_valid(&state.sampleSpec))
        return false;
    state.program = program;
    state.callbacks = std::move(callbacks);
    state.capturing = true;
    state.failureReported = false;
    state.startReported = false;
    state.reportedStreams = -1;
    // Taken before the mix is created, so mix and streams start at the same size.
    state.appliedFragmentUsec = state.wantedFragment();
    const pa_usec_t now = pa_rtclock_now();
    state.mix = std::make_unique<ProgramMix>(
        format, now,
        [&state](const void* data, size_t bytes) { state.callbacks.data(data, bytes); },
        state.appliedFragmentUsec);
    state.tick =
        pa_context_rttime_new(state.context, now + state.tickUsec(), &State::onTick, &state);
    // Seeds programClients from what the mirrors already hold.
    for (const auto& [index, input] : state.inputs) {
        if (state.matches(input) && input.client != PA_INVALID_INDEX)
            state.programClients.insert(input.client);
    }
    for (const auto& [index, named] : state.clients) {
        if (!named.ours && programMatches(program, named.name, named.binary))
            state.programClients.insert(index);
    }
    // With the lists already known, the start is reported at once; otherwise the timeout guards
    // it.
    if (state.listed) {
        state.reportStarted();
        state.sync();
    } else {
        state.timeout =
            pa_context_rttime_new(state.context, now + StartTimeoutUsec, &State::onTimeout, &state);
    }
    return true;
}

void ProgramCapture::stop() {
    State& state = *m_state;
    if (!state.loop)
        return;
    bool asked = false;
    // A 200 ms fragment gives a 700 ms limit.
    pa_usec_t limit = CollectSlackUsec;
    {
        LoopLock lock(*state.loop);
        asked = state.askHeld();
        limit += state.appliedFragmentUsec;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(limit);
    // Polls every 5 ms, taking the lock only for the check; a failure or an end of capture stops
    // the wait.
    while (asked && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        LoopLock lock(*state.loop);
        if (!state.capturing || state.failureReported || state.allCollected())
            break;
    }
    // What reached this side before the stop belongs to the take.
    state.loop->catchUp();
    LoopLock lock(*state.loop);
    // The mix is finished only for a capture still running without failure.
    if (state.mix && state.capturing && !state.failureReported)
        state.mix->finish(pa_rtclock_now());
    state.closeCapture();
}

std::vector<ProgramInfo> ProgramCapture::programs() {
    State& state = *m_state;
    if (state.loop) {
        // Asked every moment by a window: a server that is not there is asked again
        // now and then only.
        LoopLock lock(*state.loop);
        // A broken context inside ReconnectInterval of the last attempt gives an empty list
        // instead of reconnecting.
        if (state.context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(state.context)) &&
            std::chrono::steady_clock::now() - state.lastConnect < ReconnectInterval)
            return {};
    }
    if (!state.ensureContext())
        return {};
    // A list asked for right after connecting waits for the server's first answer.
    const auto until = std::chrono::steady_clock::now() + FirstListWait;
    while (true) {
        {
            LoopLock lock(*state.loop);
            const bool connecting =
                state.context && PA_CONTEXT_IS_GOOD(pa_context_get_state(state.context));
            // Returns once the lists are known, the connection is gone or the wait has passed; the
            // list may be partial then.
            if (state.listed || !connecting || std::chrono::steady_clock::now() >= until) {
                std::vector<ProgramInfo> list;
                for (const auto& [index, input] : state.inputs) {
                    const Named& named = input.named;
                    if (named.ours || named.name.empty())
                        continue;
                    // Streams are grouped by name and binary, case-insensitively, and counted per
                    // program.
                    auto same = std::find_if(list.begin(), list.end(), [&](const ProgramInfo& p) {
                        return toLower(p.name) == toLower(named.name) &&
                               toLower(p.binary) == toLower(named.binary);
                    });
                    if (same == list.end())
                        same = list.insert(
                            list.end(), ProgramInfo{named.name, named.binary, named.iconName, 0});
                    ++same->streams;
                }
                return list;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace mci
