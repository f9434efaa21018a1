#pragma once

#include "platform/mci/AudioBackend.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace mci {

// The take of one program: the streams it plays, each recorded on its own, laid on
// one timeline and summed. Each stream's input lands where the timeline stood when
// it arrived; the timeline goes on with silence while nothing arrives, so the take
// keeps the time of the clock. Not thread-safe: one thread feeds it.
//
// Streams are summed in 32 bits and the sum limited to the format's range rather
// than scaled down: a stream playing alone stays exactly as the server gave it,
// a second one joining does not change the first one's level, and the sum is what
// the output itself would have made of them.
class ProgramMix {
public:
    using Emit = std::function<void(const void* data, size_t bytes)>;
    using Member = uint64_t;

    // Nothing arrived for this long past a fragment: the program plays nothing,
    // and the clock drives the timeline.
    static constexpr uint64_t StallUsec = 250'000;
    // How far past a fragment a stream may lag behind the one furthest ahead
    // before its missing input counts as silence; also how long input may wait
    // to be mixed.
    static constexpr uint64_t SlackUsec = 250'000;

    // `fragmentUsec`: how much input the server gathers before handing it over.
    ProgramMix(const AudioFormat& format, uint64_t startUsec, Emit emit, uint64_t fragmentUsec = 0);

    void setFragment(uint64_t fragmentUsec);
    Member join();
    // The server has begun recording the stream: its input starts here.
    void began(Member member, uint64_t nowUsec);
    void leave(Member member);
    // Input of a stream that arrived at `nowUsec`; `data` null is a hole of that
    // many bytes the server reported.
    void add(Member member, const void* data, size_t bytes, uint64_t nowUsec);
    // Called now and then: while nothing arrives, the timeline goes on with silence.
    void tick(uint64_t nowUsec);
    // Hands over everything held; the take ends at `nowUsec`.
    void finish(uint64_t nowUsec);

    size_t members() const { return m_members.size(); }
    uint64_t emittedFrames() const { return m_emitted; }

private:
    struct Stream {
        uint64_t cursor = 0;
        bool placed = false; // has had input; until then it holds nothing back
        std::optional<uint64_t> beganUsec;
        std::vector<unsigned char> partial;
    };

    uint64_t clockFrame(uint64_t nowUsec) const;
    bool stalled(uint64_t nowUsec) const;
    void advanceTo(uint64_t frame);
    void place(Stream& stream, const unsigned char* data, size_t frames);
    void emitReady();
    void emitUpTo(uint64_t frame);
    int32_t sampleAt(const unsigned char* data, size_t index) const;

    const AudioFormat m_format;
    const size_t m_frameBytes;
    uint64_t m_stallUsec = 0;
    uint64_t m_slackFrames = 0;
    Emit m_emit;
    std::map<Member, Stream> m_members;
    Member m_nextMember = 1;
    uint64_t m_emitted = 0; // frames handed over
    uint64_t m_head = 0;    // the furthest any stream reached
    // The timeline stood at m_anchorFrame when input last moved it on, at m_anchorUsec.
    uint64_t m_anchorUsec = 0;
    uint64_t m_anchorFrame = 0;
    // Sums of the frames from m_emitted on, interleaved; starts at m_accStart.
    std::vector<int32_t> m_acc;
    size_t m_accStart = 0;
    std::vector<unsigned char> m_out;
};

} // namespace mci
