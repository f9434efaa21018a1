#include "platform/pulse/PulseAudioBackend.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace mci::pulse {

// With fragments larger than the device's own, the server may hold most of a
// fragment of input recorded before the stop. It is asked to hand it over in small
// pieces, and the stop waits for what it held when asked.
void PulseAudioBackend::collectHeld() {
    pa_usec_t limit = CollectSlackUsec;
    {
        LoopLock lock(m_loop);
        Stream* capture = m_capture.get();
        if (!capture || !capture->stream || capture->failureReported || capture->gapSince ||
            capture->fragmentUsec <= CaptureFragmentUsec ||
            pa_stream_get_state(capture->stream) != PA_STREAM_READY)
            return;
        pa_buffer_attr attr = *pa_stream_get_buffer_attr(capture->stream);
        attr.fragsize = uint32_t(pa_usec_to_bytes(CollectFragmentUsec, &capture->sampleSpec));
        forget(pa_stream_set_buffer_attr(capture->stream, &attr, nullptr, nullptr));
        forget(pa_stream_update_timing_info(capture->stream, &PulseAudioBackend::onHeldKnown,
                                            capture));
        capture->collecting = true;
        updateGathering();
        limit += capture->fragmentUsec;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(limit);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        LoopLock lock(m_loop);
        const Stream* capture = m_capture.get();
        if (!capture || !capture->stream || capture->failureReported || capture->gapSince ||
            collected(*capture))
            break;
    }
    LoopLock lock(m_loop);
    Stream* capture = m_capture.get();
    if (!capture)
        return;
    capture->collecting = false;
    // Input after it was rendered after the stop, and after what was trimmed off.
    capture->collectedAll = true;
    std::vector<char> input = std::exchange(capture->collectedInput, {});
    const size_t frameBytes = pa_frame_size(&capture->sampleSpec);
    const size_t ahead = pa_usec_to_bytes(capture->aheadUsec.value_or(0), &capture->sampleSpec);
    const size_t kept = (input.size() - std::min(input.size(), ahead)) / frameBytes * frameBytes;
    if (kept > 0 && !capture->failureReported)
        capture->capture.data(input.data(), kept);
}

// What the server holds is what it wrote into the stream and we have not read.
void PulseAudioBackend::onHeldKnown(pa_stream* s, int success, void* data) {
    auto* stream = static_cast<Stream*>(data);
    const pa_timing_info* info = success ? pa_stream_get_timing_info(s) : nullptr;
    if (!info || info->read_index_corrupt || info->write_index_corrupt) {
        stream->collectUntil = stream->readBytes;
        return;
    }
    const int64_t held = std::max<int64_t>(0, info->write_index - info->read_index);
    if (!stream->aheadUsec)
        stream->aheadUsec = info->sink_usec;
    stream->collectUntil = stream->readBytes + uint64_t(held);
}

bool PulseAudioBackend::collected(const Stream& stream) {
    return stream.inputSinceAsked && stream.collectUntil &&
           stream.readBytes >= *stream.collectUntil;
}

} // namespace mci::pulse
