#pragma once

#include "app/Dialogs.h"

#include <QList>
#include <deque>
#include <functional>
#include <vector>

// Dialogs that answer from a script and remember what was shown; installed by
// tests in place of the Qt dialogs, never shows a window.
class ScriptedDialogs final : public Dialogs {
public:
    enum class Kind { Message, Prompt, SaveFile };
    struct Shown {
        Kind kind;
        QString text; // message text, prompt label or proposed file name
        QString title;
        Icon icon = Icon::None;
        Buttons buttons = Buttons::Ok;
        QString filter;
        QString initial;
        int filterIndex = 0; // the save dialog's filter shown first
        QString folder;      // the folder a saved box offers to open
    };

    ScriptedDialogs() { setDialogs(this); }
    ~ScriptedDialogs() override { setDialogs(nullptr); }
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    // Answers used in order; when a queue is empty, message boxes answer with
    // their default (first) button and prompts and save dialogs are cancelled.
    std::deque<Answer> messageAnswers;
    std::deque<std::optional<QString>> promptAnswers;
    std::deque<std::optional<QString>> saveAnswers;
    // The save dialog's filter chosen with each answer; none keeps the one shown.
    std::deque<int> saveFilterAnswers;
    // Runs while a box is "open", as a modal box lets queued events run.
    std::function<void(const Shown&)> whileShown;

    QList<Shown> shown;
    QStringList messageTexts() const;
    void clear() {
        shown.clear();
        waitLabels.clear();
        progressSeen.clear();
    }

    Answer message(const QString& text, const QString& title, Icon icon, Buttons buttons) override;
    // Answers from messageAnswers too; Ok when none is queued.
    Answer savedMessage(const QString& text, const QString& folder) override;
    std::optional<QString> prompt(const QString& title, const QString& label,
                                  const QString& initial) override;
    std::optional<QString> saveFileName(const QString& proposed, const QString& filter,
                                        bool confirmOverwrite, int& filterIndex) override;
    // Serves events as the real wait does, showing nothing.
    void waitWithProgress(const QString& label, const std::function<bool()>& finished,
                          const std::function<double()>& progress) override;
    // The label of every wait, and the progress read at each turn of the last one.
    QStringList waitLabels;
    std::vector<double> progressSeen;

private:
    void record(const Shown& entry);
};
