#pragma once

#include "platform/mci/AudioBackend.h"
#include "platform/pulse/CallCapture.h"
#include "platform/pulse/ProgramCapture.h"
#include "platform/pulse/PulseLoop.h"

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <pulse/pulseaudio.h>
#include <string>
#include <vector>

// The sound server backend, split by what it does: its streams (PulseStreams.cpp),
// following the default output (FollowOutput.cpp), bridging an outage of the server
// (ServerOutage.cpp), counting what the server lost (InputCount.cpp, with the
// arithmetic in CaptureLoss.h) and collecting what it holds at the stop
// (StopCollection.cpp).
namespace mci::pulse {

constexpr pa_usec_t CaptureFragmentUsec = 50'000;
// A call's two sides are laid together by when their input arrives: in large
// fragments a server may hand one side over far later than the other, so a call
// is gathered in fragments no larger than this.
constexpr pa_usec_t CallFragmentUsec = 100'000;
// At the stop, what the server still holds of a capture with larger fragments is
// asked for in fragments this small, and waited for at most a fragment and this.
constexpr pa_usec_t CollectFragmentUsec = 20'000;
constexpr pa_usec_t CollectSlackUsec = 500'000;
constexpr pa_usec_t PlaybackLatencyUsec = 100'000;
// A stream that is not up by then will not come: the server is gone or hung.
constexpr pa_usec_t StartTimeoutUsec = 3'000'000;
// Input is lost only where the server says so or its buffer overflowed, never
// because it came late: the server's count of what it recorded is asked every ten
// seconds, so the drift of a sound card's clock never adds up to a loss, and
// after every pause in reading longer than a fragment and this.
constexpr pa_usec_t ShortfallUsec = 250'000;
constexpr pa_usec_t ShortfallWindowUsec = 10'000'000;
// Pieces of input in a row shorter than half the gathering interval before input is
// gathered.
constexpr int SmallPiecesToGather = 8;
// How long an output may be missing before the recording of it ends: while the
// server changes outputs, its default may name one that is already gone.
constexpr pa_usec_t OutputGraceUsec = 500'000;
constexpr auto ReconnectInterval = std::chrono::seconds(2);
// An output that nobody listens to may render seconds of a player's buffer at
// once; a player moved there when it becomes the default would be gone before a
// recording could follow. While the output is recorded, every other output is
// held to the recording's pace by a paused stream on its monitor.
constexpr pa_usec_t StandbyFragmentUsec = 20'000;
// A server that went away while recording (restarted, or updated) is asked for
// again this often; the take waits for it this long before it ends.
constexpr pa_usec_t ServerRetryUsec = 250'000;
constexpr pa_usec_t ServerReturnUsec = 60'000'000;

// The sink a server creates when it has no real output (both servers call it so):
// its monitor records only silence.
inline bool isPlaceholderOutput(const pa_sink_info& sink) {
    return sink.name && std::strcmp(sink.name, "auto_null") == 0;
}

template <typename Operation> void forget(Operation* operation) {
    if (operation)
        pa_operation_unref(operation);
}

// Capture and playback through the sound server's asynchronous API. The server
// connection is made when a stream is first needed and made again after it was lost.
class PulseAudioBackend : public AudioBackend {
public:
    PulseAudioBackend() = default;
    ~PulseAudioBackend() override;

    bool startCapture(const AudioFormat& format, CaptureSource source,
                      CaptureCallbacks callbacks) override;
    void stopCapture() override;
    void setCaptureFragment(std::chrono::milliseconds fragment) override;
    std::string sourceDescription(CaptureSource source) override;
    std::string microphoneDescription() override;
    bool startProgramCapture(const AudioFormat& format, const ProgramChoice& program,
                             CaptureCallbacks callbacks) override;
    std::vector<ProgramInfo> programs() override;
    bool startPlayback(const AudioFormat& format, PlaybackCallbacks callbacks) override;
    void stopPlayback() override;

private:
    struct Stream {
        PulseAudioBackend* backend = nullptr;
        pa_stream* stream = nullptr;
        pa_sample_spec sampleSpec{};
        CaptureCallbacks capture;
        PlaybackCallbacks playback;
        pa_operation* drain = nullptr;
        pa_time_event* timeout = nullptr;
        bool stopping = false;
        bool failureReported = false;
        bool up = false; // came up once
        std::vector<char> silence;
        char silenceByte = 0;
        CaptureSource source = CaptureSource::DefaultInput;
        // Following the output: the sources the stream may be on. Anything else
        // is where the server moved it on its own (the default input, when the
        // output went away); what arrives there is kept out of the recording.
        std::vector<uint32_t> allowedSources;
        // The window in which arrived input is held against the clock: where the
        // input ends when the server goes away.
        pa_usec_t windowStart = 0;
        uint64_t windowBytes = 0;
        // The server's last count of the stream (its write index, and when), and
        // what it is to be held against: the server's read index is readBytes plus
        // readShift, and this side's longest pause in reading since.
        struct Count {
            pa_usec_t at = 0;
            int64_t written = 0;
        };
        std::optional<Count> counted;
        bool countAsked = false;
        bool recount = false; // the server holds more than it keeps: it will skip
        int64_t readShift = 0;
        pa_usec_t lastReadAt = 0;
        pa_usec_t longestPause = 0;
        pa_usec_t pauseEndedAt = 0;
        // Silence owed where readBytes reaches owedAt: what the server's full
        // buffer refused, which belongs after what it held then.
        std::optional<uint64_t> owedAt;
        uint64_t owedBytes = 0;
        // How the server hands input over: in many small pieces (as PulseAudio
        // does, one per period of the output) or in pieces as long as asked.
        size_t smallPieceBytes = 0;
        int smallPiecesInARow = 0;
        // The output the stream records, by its human name.
        std::string output;
        // Since when what was recorded is gone (0: it is not); the take goes on
        // with silence once input comes from where the capture is now.
        pa_usec_t gapSince = 0;
        uint64_t gapBytes = 0; // what reached the take since then
        std::string gapFrom;
        uint64_t readBytes = 0;                       // all input read, holes too
        pa_usec_t fragmentUsec = CaptureFragmentUsec; // asked of the server
        // At the stop: the input to read before the stream closes (readBytes),
        // unknown until the server says what it holds, and whether any input came
        // since it was asked.
        bool collecting = false;
        bool collectedAll = false; // the take ends where the collection ended
        std::optional<uint64_t> collectUntil;
        bool inputSinceAsked = false;
        // What arrives meanwhile, and how far the output had rendered ahead of the
        // clock at the stop (PulseAudio hands that over too; it was not heard yet).
        std::vector<char> collectedInput;
        std::optional<pa_usec_t> aheadUsec;
    };

    // What the server's defaults are now, kept current by its events.
    struct ServerView {
        bool known = false;
        uint32_t monitor = PA_INVALID_INDEX; // of the default output; none when no real one
        std::string monitorName;
        std::string monitorDescription;
        std::string outputDescription;
        std::string inputDescription;
    };

    bool ensureLoop();
    void collectHeld();
    void applyFragment(Stream& stream);
    pa_usec_t captureFragment() const;
    static bool collected(const Stream& stream);
    static void onHeldKnown(pa_stream* stream, int success, void* data);
    void refreshStandby();
    void dropStandby();
    static void onOutputListed(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void onStandbyState(pa_stream* stream, void* self);
    bool beginConnect();
    bool ensureContext();
    void dropContext();
    void refreshView();
    void followOutput();
    void armOutputGrace();
    void disarmOutputGrace();
    void awaitServer();
    void stopAwaitingServer();
    bool startStream(const AudioFormat& format, std::unique_ptr<Stream>& slot,
                     std::unique_ptr<Stream> stream);
    void connectPending();
    bool connectStream(Stream& stream);
    void closeStream(std::unique_ptr<Stream>& stream);
    void updateGathering();
    static void reportFailure(Stream& stream);
    static void reportSourceGone(Stream& stream);
    void openGap(Stream& stream, const std::string& from);
    void detachStream(Stream& stream);
    static void closeGap(Stream& stream, size_t arriving);
    static void noteArrival(Stream& stream, pa_stream* s, pa_usec_t now);
    static void onCounted(pa_stream* stream, int success, void* data);
    static void pass(Stream& stream, const char* bytes, size_t length);
    static void passSilence(Stream& stream, size_t length);

    static void onContextState(pa_context* context, void* self);
    static void onServerEvent(pa_context* context, pa_subscription_event_type_t type,
                              uint32_t index, void* self);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
    static void onDefaultSink(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void onMonitor(pa_context* context, const pa_source_info* info, int eol, void* self);
    static void onDefaultSource(pa_context* context, const pa_source_info* info, int eol,
                                void* self);
    static void onMoved(pa_context* context, int success, void* self);
    static void onStreamMoved(pa_stream* stream, void* data);
    static void onStreamState(pa_stream* stream, void* data);
    static void onRead(pa_stream* stream, size_t bytes, void* data);
    static void onWrite(pa_stream* stream, size_t bytes, void* data);
    static void onDrained(pa_stream* stream, int success, void* data);
    static void onStartTimeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* data);

    std::unique_ptr<PulseLoop> m_loop;
    pa_context* m_context = nullptr;
    std::chrono::steady_clock::time_point m_lastConnect{};
    ServerView m_view;
    pa_time_event* m_outputGrace = nullptr;
    pa_time_event* m_serverRetry = nullptr;
    bool m_outputGraceOver = false;
    std::unique_ptr<Stream> m_capture;
    std::unique_ptr<Stream> m_playback;
    std::atomic<pa_usec_t> m_fragmentUsec{CaptureFragmentUsec};
    std::unique_ptr<ProgramCapture> m_program; // made when first needed
    std::unique_ptr<CallCapture> m_call;       // while a call is recorded
    // Paused streams on the monitors of the outputs, by monitor index.
    std::map<uint32_t, pa_stream*> m_standby;
    std::vector<uint32_t> m_outputsListed; // while the list of outputs arrives
};

} // namespace mci::pulse
