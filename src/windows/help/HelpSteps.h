/*
 * Holds the words of the five help steps in one table built on first use, and turns one step into
 * the text a screen reader is given. Form3 passes each shown step's index to helpStepDescription,
 * so the spoken text comes from the same table as the words in the pictures.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <array>

// The words of the five help pictures: tools/draw-art draws them into the pictures,
// and the help window gives them to a screen reader as each picture's description,
// so what is seen and what is heard never differ.
struct HelpStep {
    // The step's heading, which follows the step number in the description.
    QString title;
    QString detail;
    QStringList notes; // the callouts, labels and notes, in reading order
};

// A function-local static: the array is built once, on the first call, and every caller shares
// that one copy; its five entries match Form3::StepCount.
inline const std::array<HelpStep, 5>& helpSteps() {
    static const std::array<HelpStep, 5> steps = {{
        {QStringLiteral("Start recording"),
         QStringLiteral("Click Start Recording. There is nothing to set up first."),
         {QStringLiteral("Out of the box Echotrap records what this computer plays: the monitor "
                         "of the output you listen to."),
          QStringLiteral("The source line names what is recorded; choose another, or one program "
                         "alone, in Settings (step 5)."),
          QStringLiteral("The bottom row tells when a scheduled recording comes next; Schedule "
                         "sets them up (step 5).")}},
        {QStringLiteral("Play something"),
         QStringLiteral("Music, a video, a call: whatever this computer plays."),
         {QStringLiteral("The meter reads in dBFS"),
          QStringLiteral("If only silence arrives, a line under the meter says so: check that the "
                         "sound is not muted. Start on sound in Settings waits for it instead."),
          QStringLiteral("Red at the meter's right end: the sound reached full scale. A click on "
                         "the meter clears it.")}},
        {QStringLiteral("Stop"),
         QStringLiteral("Click Stop Recording; a second later the file is saved."),
         {QStringLiteral("Then Play listens from the slider's position; while it plays, the "
                         "button reads Stop playing."),
          QStringLiteral("Reset discards the recording and readies the next. Settings can stop "
                         "it after silence.")}},
        {QStringLiteral("Where the file is"),
         QStringLiteral("In the folder of the Filename setting: your Music folder at first."),
         {QStringLiteral("Its tooltip names the folder"),
          QStringLiteral("Filename in Settings names the folder of automatic saves; it then "
                         "holds the last file saved."),
          QStringLiteral("A take not saved when Echotrap ended is offered at the next start."),
          QStringLiteral("Save (or Ctrl+S) chooses the name, the folder and the type: WAV, FLAC, "
                         "Ogg, Opus or MP3.")}},
        {QStringLiteral("Choose what is recorded and how"),
         QStringLiteral("Settings: the source, the format and saving. Schedule: recordings on "
                        "their own."),
         {QStringLiteral("1 One program records that program alone; Default input records a "
                         "microphone or line-in."),
          QStringLiteral("2 The first start records 11025 Hz, mono, 16 bits."),
          QStringLiteral("3 Automatic saves a second after the stop, into the folder of "
                         "Filename."),
          QStringLiteral("4 A schedule starts and stops on its own, in its own format, source "
                         "and folder, or on sound."),
          QStringLiteral("Without the window: echotrap record --help lists the options, and man "
                         "echotrap tells the rest.")}},
    }};
    return steps;
}

// What a screen reader says for a picture: all of its words, in reading order.
inline QString helpStepDescription(int index) {
    // at() throws std::out_of_range for an index outside 0..4; a negative int converts to a huge
    // size_t and throws the same way.
    const HelpStep& step = helpSteps().at(size_t(index));
    // Example: index 2 gives "Step 3: Stop. Click Stop Recording; a second later the file is
    // saved. " followed by its two notes joined by single spaces.
    return QStringLiteral("Step %1: ").arg(index + 1) + step.title + QStringLiteral(". ") +
           step.detail + u' ' + step.notes.join(u' ');
}
