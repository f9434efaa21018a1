/*
 * Combines the computer's output and the microphone into one take for a call, with a CallMix in
 * between whose output goes straight to the take's data callback. computerSide() hands out copies
 * of the take's callbacks whose data, missing and resumed feed the mix instead, and
 * startMicrophone() feeds the microphone's events into the same mix. Every touch of the mix
 * happens under m_mutex, since the two sides call in from separate streams. The callbacks capture
 * this, so the CallCapture must outlive both captures that use them.
 */
#include "platform/pulse/CallCapture.h"

#include <pulse/rtclock.h>

namespace mci::pulse {

CallCapture::CallCapture(const AudioFormat& format, uint64_t fragmentUsec, CaptureCallbacks take)
    : m_format(format), m_fragmentUsec(fragmentUsec), m_take(std::move(take)),
      m_mix(
          format, [this](const void* data, size_t bytes) { m_take.data(data, bytes); },
          fragmentUsec) {}

void CallCapture::setFragment(uint64_t fragmentUsec) {
    {
        std::lock_guard lock(m_mutex);
        m_fragmentUsec = fragmentUsec;
        m_mix.setFragment(fragmentUsec);
    }
    // Called after the lock is released; the microphone's data callback takes the same mutex.
    m_microphone.setFragment(fragmentUsec);
}

CaptureCallbacks CallCapture::computerSide() {
    // The copy keeps every other callback of the take, sideLevels among them, as it is.
    CaptureCallbacks side = m_take;
    side.data = [this](const void* data, size_t bytes) {
        std::lock_guard lock(m_mutex);
        // Stamped on arrival with the steady clock that the microphone's times are also measured
        // on.
        m_mix.addComputer(data, bytes, pa_rtclock_now());
        // Each report resets both peaks, so levels cover only the time since the last input.
        reportLevels();
    };
    // The take fills a hole itself: what the mix holds goes before it.
    side.missing = [this](size_t bytes) {
        std::lock_guard lock(m_mutex);
        m_mix.skipComputer(bytes);
        if (m_take.missing)
            m_take.missing(bytes);
    };
    side.resumed = [this](const std::string& gone, const std::string& now, size_t silence) {
        std::lock_guard lock(m_mutex);
        // A resumed stream's silence moves the timeline on like a hole, after the held mix is
        // handed over.
        m_mix.skipComputer(silence);
        if (m_take.resumed)
            m_take.resumed(gone, now, silence);
    };
    return side;
}

void CallCapture::reportLevels() {
    if (m_take.sideLevels)
        m_take.sideLevels(m_mix.takeComputerPeak(), m_mix.takeMicrophonePeak());
}

bool CallCapture::startMicrophone() {
    MicrophoneCapture::Events events;
    events.data = [this](const void* data, size_t bytes, uint64_t nowUsec) {
        std::lock_guard lock(m_mutex);
        m_mix.addMicrophone(data, bytes, nowUsec);
    };
    events.gone = [this](const std::string& microphone) {
        {
            std::lock_guard lock(m_mutex);
            m_mix.microphoneGone();
        }
        if (m_take.microphoneGone)
            m_take.microphoneGone(microphone);
    };
    events.delayChanged = [this] {
        std::lock_guard lock(m_mutex);
        m_mix.microphoneDelayChanged();
    };
    events.found = [this](const std::string& microphone) {
        if (m_take.microphoneFound)
            m_take.microphoneFound(microphone);
    };
    return m_microphone.start(m_format, m_fragmentUsec, std::move(events));
}

void CallCapture::stopMicrophone() {
    m_microphone.stop();
}

void CallCapture::finish() {
    // Stops nothing; stopMicrophone() must come first so that no microphone input lands after
    // this.
    std::lock_guard lock(m_mutex);
    m_mix.finish();
}

} // namespace mci::pulse
