#include "ScriptedDialogs.h"

namespace {
// Moves the front answer out instead of copying it, then drops the emptied slot; an empty queue
// yields nullopt.
std::optional<QString> takeFront(std::deque<std::optional<QString>>& queue) {
    if (queue.empty())
        return std::nullopt;
    std::optional<QString> answer;
    answer.swap(queue.front());
    queue.pop_front();
    return answer;
}
} // namespace

QStringList ScriptedDialogs::messageTexts() const {
    QStringList texts;
    for (const Shown& s : shown) {
        if (s.kind == Kind::Message)
            texts << s.text;
    }
    return texts;
}

// The entry is stored before whileShown runs, so the hook already finds it at the end of shown.
void ScriptedDialogs::record(const Shown& entry) {
    shown << entry;
    if (whileShown)
        whileShown(entry);
}

Dialogs::Answer ScriptedDialogs::message(const QString& text, const QString& title, Icon icon,
                                         Buttons buttons) {
    record({Kind::Message,
            text,
            title.isEmpty() ? applicationTitle() : title,
            icon,
            buttons,
            {},
            {},
            0,
            {}});
    // With nothing queued, the answer follows the buttons: SaveDiscardCancel gives Save,
    // DiscardCancel gives Discard, and Ok or OkCancel fall through to Ok.
    if (messageAnswers.empty()) {
        switch (buttons) {
        case Buttons::SaveDiscard:
        case Buttons::SaveDiscardCancel:
            return Answer::Save;
        case Buttons::DiscardCancel:
            return Answer::Discard;
        case Buttons::YesNoCancel:
            return Answer::Yes;
        case Buttons::Ok:
        case Buttons::OkCancel:
            break;
        }
        return Answer::Ok;
    }
    const Answer answer = messageAnswers.front();
    messageAnswers.pop_front();
    return answer;
}

Dialogs::Answer ScriptedDialogs::savedMessage(const QString& text, const QString& folder) {
    // Recorded as a plain Ok message under the application title, with the folder kept only in the
    // entry's folder field.
    record({Kind::Message, text, applicationTitle(), Icon::None, Buttons::Ok, {}, {}, 0, folder});
    if (messageAnswers.empty())
        return Answer::Ok;
    const Answer answer = messageAnswers.front();
    messageAnswers.pop_front();
    return answer;
}

std::optional<QString> ScriptedDialogs::prompt(const QString& title, const QString& label,
                                               const QString& initial) {
    record({Kind::Prompt, label, title, Icon::None, Buttons::OkCancel, {}, initial, 0, {}});
    return takeFront(promptAnswers);
}

std::optional<QString> ScriptedDialogs::saveFileName(const QString& proposed, const QString& filter,
                                                     bool confirmOverwrite, int& filterIndex) {
    // The Buttons field records confirmOverwrite: OkCancel when overwriting is confirmed, Ok
    // otherwise. filterIndex is captured before a scripted answer replaces it.
    record({Kind::SaveFile,
            proposed,
            {},
            Icon::None,
            confirmOverwrite ? Buttons::OkCancel : Buttons::Ok,
            filter,
            {},
            filterIndex,
            {}});
    if (!saveFilterAnswers.empty()) {
        filterIndex = saveFilterAnswers.front();
        saveFilterAnswers.pop_front();
    }
    return takeFront(saveAnswers);
}

void ScriptedDialogs::waitWithProgress(const QString& label, const std::function<bool()>& finished,
                                       const std::function<double()>& progress) {
    waitLabels << label;
    // Only the last wait's readings are kept, so the list is emptied before progress() is read
    // once per turn of the event loop.
    progressSeen.clear();
    runEventsUntil(finished, [&] { progressSeen.push_back(progress()); });
}
