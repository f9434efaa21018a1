/*
 * Checks RecordingCycle, the state machine of one take: which event moves which state, which
 * commands each state allows, and when a timed stop falls due. apply turns each Event into one
 * call on the cycle. reached builds a cycle in a given state by replaying, from a fresh cycle, the
 * events a user would go through, so every check starts from a state reached only through these
 * calls.
 */
#include "app/RecordingCycle.h"

#include <gtest/gtest.h>
#include <map>
#include <utility>

namespace {

using State = RecordingCycle::State;

enum class Event { Start, StartFailed, Stop, Play, PlaybackEnded, TimedStop, Reset };

const State AllStates[] = {State::Ready,   State::Recording, State::Stopped,
                           State::Playing, State::Finished,  State::FinishedPlaying};
const Event AllEvents[] = {Event::Start,         Event::StartFailed, Event::Stop, Event::Play,
                           Event::PlaybackEnded, Event::TimedStop,   Event::Reset};

// Returns whether the move applied; reset returns nothing and is counted as applied.
bool apply(RecordingCycle& cycle, Event event) {
    switch (event) {
    case Event::Start:
        return cycle.start();
    case Event::StartFailed:
        return cycle.startFailed();
    case Event::Stop:
        return cycle.stop();
    case Event::Play:
        return cycle.play();
    case Event::PlaybackEnded:
        return cycle.playbackEnded();
    case Event::TimedStop:
        return cycle.timedStop();
    case Event::Reset:
        cycle.reset();
        return true;
    }
    // Reached only for a value outside the enum.
    return false;
}

// The way a user gets there.
RecordingCycle reached(State state) {
    RecordingCycle cycle;
    // Finished is reached only by a timed stop from Stopped, and FinishedPlaying only by playing
    // from Finished.
    const std::map<State, std::vector<Event>> paths = {
        {State::Ready, {}},
        {State::Recording, {Event::Start}},
        {State::Stopped, {Event::Start, Event::Stop}},
        {State::Playing, {Event::Start, Event::Stop, Event::Play}},
        {State::Finished, {Event::Start, Event::Stop, Event::TimedStop}},
        {State::FinishedPlaying, {Event::Start, Event::Stop, Event::TimedStop, Event::Play}},
    };
    for (Event event : paths.at(state))
        apply(cycle, event);
    return cycle;
}

// Checks all 6 × 7 = 42 state and event pairs; Reset returns every state to Ready.
TEST(RecordingCycle, TransitionTable) {
    // Every pair not listed leaves the state as it is and reports that it did not apply.
    const std::map<std::pair<State, Event>, State> moves = {
        {{State::Ready, Event::Start}, State::Recording},
        {{State::Recording, Event::StartFailed}, State::Ready},
        {{State::Recording, Event::Stop}, State::Stopped},
        {{State::Stopped, Event::Play}, State::Playing},
        {{State::Finished, Event::Play}, State::FinishedPlaying},
        {{State::Playing, Event::PlaybackEnded}, State::Stopped},
        {{State::FinishedPlaying, Event::PlaybackEnded}, State::Finished},
        {{State::Stopped, Event::TimedStop}, State::Finished},
        {{State::Playing, Event::TimedStop}, State::Finished},
    };
    for (State from : AllStates) {
        for (Event event : AllEvents) {
            SCOPED_TRACE(testing::Message() << "from " << int(from) << " on event " << int(event));
            RecordingCycle cycle = reached(from);
            // Confirms the path really reached the state, so a wrong path fails here and not as a
            // false transition result.
            ASSERT_EQ(cycle.state(), from);
            const bool applied = apply(cycle, event);
            if (event == Event::Reset) {
                EXPECT_EQ(cycle.state(), State::Ready);
                continue;
            }
            const auto move = moves.find({from, event});
            // A move reports applied exactly when the table lists its pair.
            EXPECT_EQ(applied, move != moves.end());
            EXPECT_EQ(cycle.state(), move != moves.end() ? move->second : from);
        }
    }
}

// A take is held from Stopped on, and saving is allowed in every state that holds one. Stop is
// allowed while recording or playing, and play only in Stopped or Finished.
TEST(RecordingCycle, CommandFlagsOfEachState) {
    struct Row {
        State state;
        bool ready, stop, play, save, holdsTake;
    };
    const Row rows[] = {
        {State::Ready, true, false, false, false, false},
        {State::Recording, false, true, false, false, false},
        {State::Stopped, false, false, true, true, true},
        {State::Playing, false, true, false, true, true},
        {State::Finished, false, false, true, true, true},
        {State::FinishedPlaying, false, true, false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.state));
        const RecordingCycle cycle = reached(row.state);
        EXPECT_EQ(cycle.readyToRecord(), row.ready);
        EXPECT_EQ(cycle.stopAllowed(), row.stop);
        EXPECT_EQ(cycle.playAllowed(), row.play);
        EXPECT_EQ(cycle.saveAllowed(), row.save);
        EXPECT_EQ(cycle.holdsTake(), row.holdsTake);
    }
}

// Due only once the current time is strictly past the stop second, and only in Stopped or Playing:
// at 14:07:11 itself nothing is due, at 14:07:12 it is. The other states give false in both cases.
TEST(RecordingCycle, TimedStopIsDueOnceTheStopSecondHasPassed) {
    const QDateTime stoppedAt(QDate(2024, 1, 5), QTime(14, 7, 11));
    for (State state : AllStates) {
        SCOPED_TRACE(int(state));
        const RecordingCycle cycle = reached(state);
        const bool unfinishedTake = state == State::Stopped || state == State::Playing;
        EXPECT_FALSE(cycle.timedStopDue(stoppedAt, stoppedAt));
        EXPECT_EQ(cycle.timedStopDue(stoppedAt.addSecs(1), stoppedAt), unfinishedTake);
    }
}

} // namespace
