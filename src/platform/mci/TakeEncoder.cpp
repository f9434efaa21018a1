/*
 * Encodes a take on its own thread while it is recorded, reading it back from the spool's file.
 * start() resolves the target and opens a temporary part file beside it. The constructor launches
 * run() and hooks the spool's write notifications, so the capture thread raises m_available and
 * wakes the thread once a whole chunk waits. run() feeds the encoder chunk by chunk from m_offset
 * + m_done until end() or finish() fixes m_end and the rest is drained. finish() then waits,
 * reporting progress, and places the part file over the target. The shared counters and flags are
 * read and changed under m_mutex, and end(), finish() and stop() each detach the write watch
 * first.
 */
#include "platform/mci/TakeEncoder.h"

#include "platform/mci/Mci.h"

#include <chrono>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace mci {

namespace {

// How often finish() wakes while waiting for the thread, to report how far encoding has come.
constexpr auto ProgressInterval = std::chrono::milliseconds(20);

} // namespace

std::unique_ptr<TakeEncoder> TakeEncoder::start(const std::filesystem::path& like,
                                                const AudioFormat& take, Spool& spool) {
    std::filesystem::path resolved;
    // The target is checked before any file is made; `resolved` is the place the temporary part
    // file goes beside.
    if (checkSaveTarget(like, resolved) != NoError)
        return nullptr;
    auto part = std::make_unique<PartFile>(resolved, nullptr);
    if (!part->opened())
        return nullptr;
    return std::unique_ptr<TakeEncoder>(
        new TakeEncoder(soundFileTypeOf(like), take, spool, std::move(part)));
}

// m_offset is where the insertion begins in the spool's file; since only a recording that is one
// piece starting there is followed, byte n of the take is always at m_offset + n.
TakeEncoder::TakeEncoder(SoundFileType type, const AudioFormat& take, Spool& spool,
                         std::unique_ptr<PartFile> part)
    : m_type(type), m_take(take), m_spool(spool), m_offset(spool.insertionOffset()),
      m_chunkBytes(SoundEncoder::ChunkFrames * uint64_t(take.frameBytes())),
      m_part(std::move(part)) {
    // Seeded before the thread and the watch start, so bytes written before watchWrites took
    // effect are counted; nothing else touches it yet, so no lock is needed.
    m_available = spool.insertedBytes();
    m_thread = std::thread([this] { run(); });
    // Capture only tells once there is a chunk to encode: one wake-up per chunk.
    spool.watchWrites([this](uint64_t inserted) {
        std::lock_guard lock(m_mutex);
        // Notifies only when the waiting gap crosses a chunk. If a chunk is 4096 bytes, m_done is
        // 0 and m_available is 4000, a write to 4100 wakes the thread; a further write to 4200
        // does not, because the thread is already awake for that gap.
        const bool chunkReady =
            inserted - m_done >= m_chunkBytes && m_available - m_done < m_chunkBytes;
        m_available = inserted;
        if (chunkReady)
            m_wake.notify_one();
    });
}

TakeEncoder::~TakeEncoder() {
    stop();
}

void TakeEncoder::stop() {
    // Detached first, so the capture thread stops calling into this object before it goes.
    m_spool.watchWrites({});
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so the wait predicate in run() cannot miss it.
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void TakeEncoder::end(const Spool::Pieces& pieces) {
    // A recording that is neither empty nor the one piece at m_offset is not what was encoded;
    // m_end stays unset and the thread keeps waiting for stop() or finish().
    if (!follows(pieces))
        return;
    m_spool.watchWrites({});
    {
        std::lock_guard lock(m_mutex);
        m_end = Spool::totalBytes(pieces);
    }
    m_wake.notify_all();
}

bool TakeEncoder::follows(const Spool::Pieces& pieces) const {
    // Follows when there is no recording, or exactly one piece that starts where the encoded
    // insertion began.
    return pieces.empty() || (pieces.size() == 1 && pieces[0].offset == m_offset);
}

uint64_t TakeEncoder::encodedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_done;
}

void TakeEncoder::run() {
    ::pthread_setname_np(::pthread_self(), "take-encoder");
    SoundEncoder encoder(m_part->fd(), m_type, m_take);
    // When the encoder cannot open, the loop is skipped and the outcome is a failure.
    bool ok = encoder.opened();
    std::vector<char> buffer(m_chunkBytes);
    while (ok) {
        uint64_t want = 0;
        {
            std::unique_lock lock(m_mutex);
            // Wakes for a stop, for a whole chunk waiting, or once an end is known, even with less
            // than a chunk left.
            m_wake.wait(lock, [this] {
                return m_stopping || m_available - m_done >= m_chunkBytes || m_end;
            });
            // A stop returns at once, without finishing the encoder or setting m_finished.
            if (m_stopping)
                return;
            // The chunks a save reads: whole ones, and the rest at the end.
            want = std::min(m_chunkBytes, (m_end ? *m_end : m_available) - m_done);
            // Chunks are whole until the end. With 4096-byte chunks, an end at 10000 and m_done at
            // 8192, want is 1808; once m_done reaches 10000, want is 0 and the loop ends.
            if (want == 0)
                break;
        }
        // The read uses a one-piece list at the file position itself, not the spool's current
        // pieces, which may not yet include the insertion.
        const Spool::Pieces rest{Spool::Piece{m_offset + m_done, want}};
        // A short read or a failed encoder write ends the loop with ok false.
        ok = m_spool.read(rest, 0, buffer.data(), size_t(want)) == want &&
             encoder.write(buffer.data(), size_t(want));
        // Written out to disk as it goes, so that the sync at the stop finds
        // little left to write; this does not wait.
        ::sync_file_range(m_part->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
        std::lock_guard lock(m_mutex);
        // Advanced only after the chunk is written, so encodedBytes() never counts bytes the
        // encoder has not had.
        m_done += want;
    }
    // The encoder is finished even after a failure, and the result is good only if both succeeded.
    ok = encoder.finish() && ok;
    {
        std::lock_guard lock(m_mutex);
        m_ok = ok;
        // Set under the lock so the predicate in finish() sees them together.
        m_finished = true;
    }
    m_wake.notify_all();
}

TakeEncoder::Outcome TakeEncoder::finish(const std::filesystem::path& target,
                                         const Spool::Pieces& pieces, const SaveOptions& options,
                                         int& code) {
    const uint64_t total = Spool::totalBytes(pieces);
    // A WAVE file whose RIFF size would pass options.riffLimit is not produced here; NotUsable
    // sends the save down its usual path.
    if (!follows(pieces) || (m_type == SoundFileType::Wave && riffBytes(total) > options.riffLimit))
        return Outcome::NotUsable;
    // Detached so m_available stops changing while the rest is drained.
    m_spool.watchWrites({});
    std::unique_lock lock(m_mutex);
    // end() fixed a different length: the encoded file is not this recording.
    if (m_end && *m_end != total)
        return Outcome::NotUsable;
    m_end = total;
    m_wake.notify_all();
    // Behind, it catches up now; whoever waits is told how far it has come.
    while (!m_wake.wait_for(lock, ProgressInterval, [this] { return m_finished; })) {
        // wait_for returns false each time 20 ms pass without m_finished; m_done is read under the
        // lock.
        noteSaveProgress(m_done, total);
        if (options.progress)
            options.progress(m_done, total);
    }
    const bool ok = m_ok;
    lock.unlock();
    // m_finished is set once the thread's work is done; the join waits for it to return.
    m_thread.join();
    noteSaveProgress(total, total);
    if (!ok)
        return Outcome::NotUsable;
    bool otherFileSystem = false;
    // A target on another file system cannot take the part file, so the take is saved the usual
    // way.
    code = placeFinishedFile(*m_part, target, options, otherFileSystem);
    if (otherFileSystem)
        return Outcome::NotUsable;
    // Failed carries the device code that placing the file reported.
    return code == NoError ? Outcome::Placed : Outcome::Failed;
}

} // namespace mci
