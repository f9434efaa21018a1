#include "platform/pulse/ProgramMix.h"

#include <algorithm>

namespace mci {

ProgramMix::ProgramMix(const AudioFormat& format, uint64_t startUsec, Emit emit,
                       uint64_t fragmentUsec)
    : m_format(format), m_frameBytes(size_t(format.frameBytes())), m_emit(std::move(emit)),
      m_anchorUsec(startUsec) {
    setFragment(fragmentUsec);
}

// Input comes a fragment at a time: a fragment's wait is no stall.
void ProgramMix::setFragment(uint64_t fragmentUsec) {
    m_stallUsec = StallUsec + fragmentUsec;
    m_slackFrames = (SlackUsec + fragmentUsec) * uint64_t(m_format.rate) / 1'000'000;
}

ProgramMix::Member ProgramMix::join() {
    const Member member = m_nextMember++;
    m_members.emplace(member, Stream{});
    return member;
}

void ProgramMix::began(Member member, uint64_t nowUsec) {
    const auto found = m_members.find(member);
    if (found != m_members.end() && !found->second.placed)
        found->second.beganUsec = nowUsec;
}

void ProgramMix::leave(Member member) {
    m_members.erase(member);
    emitReady();
}

uint64_t ProgramMix::clockFrame(uint64_t nowUsec) const {
    const uint64_t elapsed = nowUsec > m_anchorUsec ? nowUsec - m_anchorUsec : 0;
    return m_anchorFrame + elapsed * uint64_t(m_format.rate) / 1'000'000;
}

bool ProgramMix::stalled(uint64_t nowUsec) const {
    return nowUsec > m_anchorUsec + m_stallUsec;
}

// Every stream that has not reached `frame` has had silence up to it.
void ProgramMix::advanceTo(uint64_t frame) {
    for (auto& [member, stream] : m_members) {
        if (stream.placed)
            stream.cursor = std::max(stream.cursor, frame);
    }
    m_head = std::max(m_head, frame);
}

void ProgramMix::add(Member member, const void* data, size_t bytes, uint64_t nowUsec) {
    const auto found = m_members.find(member);
    if (found == m_members.end() || bytes == 0)
        return;
    Stream& stream = found->second;
    const auto* p = static_cast<const unsigned char*>(data);
    std::vector<unsigned char> joined;
    if (!stream.partial.empty()) {
        joined = std::move(stream.partial);
        stream.partial.clear();
        if (p)
            joined.insert(joined.end(), p, p + bytes);
        else
            joined.resize(joined.size() + bytes, m_format.bits == 8 ? 0x80 : 0);
        p = joined.data();
        bytes = joined.size();
    }
    const size_t frames = bytes / m_frameBytes;
    if (p && bytes % m_frameBytes != 0)
        stream.partial.assign(p + frames * m_frameBytes, p + bytes);

    // The input ends now; where the timeline stands now, the clock says. A stream's
    // first input began when the server began recording it: the server may hand it
    // over a fragment later, and in pieces.
    const uint64_t arrivedAt = clockFrame(nowUsec);
    uint64_t begins = arrivedAt > frames ? arrivedAt - frames : 0;
    if (!stream.placed && stream.beganUsec)
        begins = std::min(begins, clockFrame(*stream.beganUsec));
    if (stalled(nowUsec))
        advanceTo(begins);
    if (!stream.placed) {
        // A stream that joins others lands beside them; alone, it starts where the
        // clock says (the silence before it is the program's pause).
        const bool alone = std::none_of(m_members.begin(), m_members.end(),
                                        [](const auto& entry) { return entry.second.placed; });
        if (alone)
            advanceTo(begins);
        stream.placed = true;
        stream.cursor = std::clamp(begins, m_emitted, std::max(m_head, m_emitted));
    }
    if (p)
        place(stream, p, frames);
    else
        stream.cursor += frames;
    if (stream.cursor > m_head) {
        m_head = stream.cursor;
        m_anchorUsec = nowUsec;
        m_anchorFrame = m_head;
    }
    // A stream that lags too far, the program has paused or the server holds
    // back; it goes on from here.
    if (m_head > m_slackFrames)
        advanceTo(m_head - m_slackFrames);
    emitReady();
}

int32_t ProgramMix::sampleAt(const unsigned char* data, size_t index) const {
    if (m_format.bits == 8)
        return int32_t(data[index]) - 128;
    return int16_t(uint16_t(data[2 * index] | data[2 * index + 1] << 8));
}

void ProgramMix::place(Stream& stream, const unsigned char* data, size_t frames) {
    const size_t channels = size_t(m_format.channels);
    const size_t offset = m_accStart + size_t(stream.cursor - m_emitted) * channels;
    const size_t samples = frames * channels;
    if (m_acc.size() < offset + samples)
        m_acc.resize(offset + samples, 0);
    for (size_t i = 0; i < samples; ++i)
        m_acc[offset + i] += sampleAt(data, i);
    stream.cursor += frames;
}

// Silence up to a slack behind the clock: input that arrives late still finds
// its place.
void ProgramMix::tick(uint64_t nowUsec) {
    if (!stalled(nowUsec))
        return;
    const uint64_t clock = clockFrame(nowUsec);
    advanceTo(clock > m_slackFrames ? clock - m_slackFrames : 0);
    emitReady();
}

void ProgramMix::finish(uint64_t nowUsec) {
    // Up to the stop: what plays has been handed over, and what no longer plays
    // has been silent since.
    const bool playing = std::any_of(m_members.begin(), m_members.end(),
                                     [](const auto& entry) { return entry.second.placed; });
    if (stalled(nowUsec) || !playing)
        advanceTo(clockFrame(nowUsec));
    emitUpTo(m_head);
    m_members.clear();
}

// Up to where every stream that has had input has given it.
void ProgramMix::emitReady() {
    uint64_t ready = m_head;
    for (const auto& [member, stream] : m_members) {
        if (stream.placed)
            ready = std::min(ready, stream.cursor);
    }
    emitUpTo(ready);
}

void ProgramMix::emitUpTo(uint64_t frame) {
    if (frame <= m_emitted)
        return;
    const size_t channels = size_t(m_format.channels);
    const size_t sampleBytes = size_t(m_format.bits / 8);
    constexpr size_t ChunkFrames = 4096;
    while (m_emitted < frame) {
        const size_t frames = size_t(std::min<uint64_t>(frame - m_emitted, ChunkFrames));
        const size_t samples = frames * channels;
        m_out.resize(samples * sampleBytes);
        for (size_t i = 0; i < samples; ++i) {
            const size_t at = m_accStart + i;
            const int32_t sum = at < m_acc.size() ? m_acc[at] : 0;
            if (m_format.bits == 8) {
                m_out[i] = uint8_t(std::clamp(sum, -128, 127) + 128);
            } else {
                const auto v = uint16_t(int16_t(std::clamp(sum, -32768, 32767)));
                m_out[2 * i] = uint8_t(v & 0xff);
                m_out[2 * i + 1] = uint8_t(v >> 8);
            }
        }
        m_accStart += samples;
        m_emitted += frames;
        m_emit(m_out.data(), m_out.size());
    }
    if (m_accStart >= m_acc.size()) {
        m_acc.clear();
        m_accStart = 0;
    } else if (m_accStart > m_acc.size() / 2) {
        m_acc.erase(m_acc.begin(), m_acc.begin() + std::ptrdiff_t(m_accStart));
        m_accStart = 0;
    }
}

} // namespace mci
