#include "platform/pulse/CaptureLoss.h"
#include "platform/pulse/PulseAudioBackend.h"

#include <algorithm>
#include <pulse/rtclock.h>

namespace mci::pulse {

// Held against the clock once all that was readable has been read. The server is
// asked for its count now and then, and at once after a pause in reading that a
// fragment does not explain: whether anything was lost only it can tell.
void PulseAudioBackend::noteArrival(Stream& stream, pa_stream* s, pa_usec_t now) {
    if (stream.windowStart == 0 || now - stream.windowStart >= ShortfallWindowUsec) {
        // The first input may come late after the start; the timeline begins with it.
        stream.windowStart = now;
        stream.windowBytes = 0;
    }
    if (stream.countAsked || stream.collecting)
        return;
    const bool due = !stream.counted || now - stream.counted->at >= ShortfallWindowUsec ||
                     stream.recount || stream.longestPause >= stream.fragmentUsec + ShortfallUsec;
    if (!due)
        return;
    stream.countAsked = true;
    forget(pa_stream_update_timing_info(s, &PulseAudioBackend::onCounted, &stream));
}

void PulseAudioBackend::onCounted(pa_stream* s, int success, void* data) {
    auto* stream = static_cast<Stream*>(data);
    stream->countAsked = false;
    const pa_timing_info* info = success ? pa_stream_get_timing_info(s) : nullptr;
    if (!info || info->read_index_corrupt || info->write_index_corrupt || stream->gapSince ||
        stream->failureReported || stream->stopping)
        return;
    const pa_usec_t now = pa_rtclock_now();
    if (stream->counted && now > stream->counted->at) {
        const pa_sample_spec& format = stream->sampleSpec;
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s);
        CaptureCount count;
        count.elapsed = pa_usec_to_bytes(now - stream->counted->at, &format);
        count.written = info->write_index - stream->counted->written;
        count.unsent = info->read_index - (int64_t(stream->readBytes) + stream->readShift);
        count.held = info->write_index - info->read_index;
        count.pause = pa_usec_to_bytes(stream->longestPause, &format);
        count.buffer = attr ? attr->maxlength : 0;
        count.fragment = attr ? attr->fragsize : 0;
        count.tolerance = pa_usec_to_bytes(ShortfallUsec, &format);
        count.frame = pa_frame_size(&format);
        const CaptureLoss loss = captureLoss(count);
        if (loss.skipped > 0) {
            stream->readShift += int64_t(loss.skipped);
            passSilence(*stream, size_t(loss.skipped));
        }
        if (loss.refused > 0) {
            // The server took input again once this side read again; what it
            // wrote since then comes after the loss.
            const int64_t since = std::min<int64_t>(
                count.written,
                int64_t(pa_usec_to_bytes(now - std::min(now, stream->pauseEndedAt), &format) /
                        count.frame * count.frame));
            stream->owedAt =
                uint64_t(std::max<int64_t>(0, info->write_index - since - stream->readShift));
            stream->owedBytes += loss.refused;
        }
    }
    stream->counted = Stream::Count{now, info->write_index};
    stream->longestPause = 0;
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s);
    stream->recount = attr && info->write_index - info->read_index > int64_t(attr->maxlength);
}

} // namespace mci::pulse
