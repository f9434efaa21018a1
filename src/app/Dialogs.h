#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

// Every box, prompt and file dialog the program shows goes through here, so tests
// can script the answers instead of waiting on a real dialog.
class Dialogs {
public:
    enum class Icon { None, Warning };
    // The first button is the default one; Escape answers Cancel where a box has
    // it, Ok in a box of OK only, and Cancel in a box of Save and Discard.
    enum class Buttons { Ok, OkCancel, SaveDiscard, SaveDiscardCancel, DiscardCancel, YesNoCancel };
    enum class Answer { Ok, Cancel, Save, Discard, OpenFolder, Yes, No };

    virtual ~Dialogs() = default;

    // A modal message box. An empty title means the application title.
    virtual Answer message(const QString& text, const QString& title, Icon icon,
                           Buttons buttons) = 0;
    // A modal box of OK and "Open Folder" that tells of a saved file; the button's tooltip
    // names `folder`. Answers OpenFolder or Ok (also when escaped).
    virtual Answer savedMessage(const QString& text, const QString& folder) = 0;
    // A modal one-line text prompt; nothing when the user cancels.
    virtual std::optional<QString> prompt(const QString& title, const QString& label,
                                          const QString& initial) = 0;
    // The save dialog: proposed name, filters ("WAV file (*.wav)|*.wav|..." form)
    // and whether to ask before replacing a file; nothing when the user cancels.
    // `filterIndex` names the filter shown first and comes back as the one chosen.
    virtual std::optional<QString> saveFileName(const QString& proposed, const QString& filter,
                                                bool confirmOverwrite, int& filterIndex) = 0;
    // Returns once `finished`, which work on another thread makes true. Meanwhile
    // the windows go on painting, timers and signals are served, and `label` and
    // `progress` (0 to 1) show when the wait is long. What the user does to the
    // windows waits until then (as it would while the window's thread worked).
    virtual void waitWithProgress(const QString& label, const std::function<bool()>& finished,
                                  const std::function<double()>& progress) = 0;
};

// The dialogs in use; the Qt implementation unless a test installed another.
Dialogs& dialogs();
void setDialogs(Dialogs* replacement); // nullptr restores the Qt implementation
void setDialogParent(QWidget* parent); // the window boxes are modal to

// The program is ending with nobody to ask: open boxes and dialogs close as if
// escaped, and every later one answers so at once without being shown. False
// shows dialogs again.
void setDialogsEnded(bool ended);
bool dialogsEnded();

// The event loop of every wait: runs all events but the user's input until
// `finished`, calling `eachTurn` every few milliseconds.
void runEventsUntil(const std::function<bool()>& finished, const std::function<void()>& eachTurn);

// The application title: caption of every box without a title of its own.
QString applicationTitle();
void setApplicationTitle(const QString& title);

// "Description|pattern" pairs as Qt's file dialog lists them: "Description (pattern)".
QString qtFileFilter(const QString& filter);

// A plain box with OK only, no icon and the application title.
void showPlainBox(const QString& text);
