/*
 * Each transition is a guarded compare-and-set on the held state: it applies only from its
 * expected state, and otherwise returns false and changes nothing.
 */
#include "app/RecordingCycle.h"

namespace {

bool move(RecordingCycle::State& state, RecordingCycle::State from, RecordingCycle::State to) {
    if (state != from)
        return false;
    state = to;
    return true;
}

} // namespace

bool RecordingCycle::start() {
    return move(m_state, State::Ready, State::Recording);
}

bool RecordingCycle::startFailed() {
    return move(m_state, State::Recording, State::Ready);
}

bool RecordingCycle::stop() {
    return move(m_state, State::Recording, State::Stopped);
}

bool RecordingCycle::play() {
    // || short-circuits, so the second move is tried only when the first did not apply; e.g. from
    // Finished, play() reaches FinishedPlaying.
    return move(m_state, State::Stopped, State::Playing) ||
           move(m_state, State::Finished, State::FinishedPlaying);
}

bool RecordingCycle::playbackEnded() {
    return move(m_state, State::Playing, State::Stopped) ||
           move(m_state, State::FinishedPlaying, State::Finished);
}

bool RecordingCycle::timedStop() {
    return move(m_state, State::Stopped, State::Finished) ||
           move(m_state, State::Playing, State::Finished);
}

void RecordingCycle::reset() {
    m_state = State::Ready;
}
