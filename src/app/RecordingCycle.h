#pragma once

#include <QDateTime>

// Where the main window is in its one recording cycle: nothing recorded, recording,
// a take held (stopped or playing), and whether that take has been finished (saved
// automatically or the user reminded). The command flags the window works by are
// read from the state, so they cannot disagree.
class RecordingCycle {
public:
    enum class State {
        Ready,           // nothing recorded: Start Recording is accepted
        Recording,       // Stop Recording is accepted
        Stopped,         // a take is held, not yet finished
        Playing,         // that take plays, not yet finished
        Finished,        // a finished take is held
        FinishedPlaying, // a finished take plays
    };

    State state() const { return m_state; }

    bool readyToRecord() const { return m_state == State::Ready; }
    bool stopAllowed() const { return m_state == State::Recording || playing(); }
    bool playAllowed() const { return m_state == State::Stopped || m_state == State::Finished; }
    bool saveAllowed() const { return holdsTake(); }
    bool recording() const { return m_state == State::Recording; }
    bool playing() const { return m_state == State::Playing || m_state == State::FinishedPlaying; }
    // A stopped take is in the device; false in Ready and Recording.
    bool holdsTake() const { return m_state >= State::Stopped; }
    // The take is finished on the first moment after the second it was stopped in.
    bool timedStopDue(const QDateTime& now, const QDateTime& stoppedAt) const {
        return (m_state == State::Stopped || m_state == State::Playing) && now > stoppedAt;
    }

    // Each returns whether it applied; in any other state it changes nothing.
    bool start();         // Ready -> Recording
    bool startFailed();   // Recording -> Ready: the device never recorded, there is no take
    bool stop();          // Recording -> Stopped, by the user or because the device stopped
    bool play();          // Stopped -> Playing, Finished -> FinishedPlaying
    bool playbackEnded(); // back from playing to the held take
    bool timedStop();     // Stopped or Playing -> Finished
    void reset();         // any -> Ready

private:
    State m_state = State::Ready;
};
