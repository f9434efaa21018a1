#include "app/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// A lone CR or a CR LF ends a line, as the box texts are written.
QString displayText(QString text) {
    // CR LF is replaced before the lone CR; in the other order each CR LF would become two line
    // breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// QPointer clears itself when the parent window is destroyed, so later boxes get no parent rather
// than a dangling one.
QPointer<QWidget>& parentWindow() {
    static QPointer<QWidget> parent;
    return parent;
}

QString& title() {
    static QString text;
    return text;
}

struct ButtonSet {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    QMessageBox::StandardButton escapeButton;
};

ButtonSet buttonSet(Dialogs::Buttons buttons) {
    using B = Dialogs::Buttons;
    switch (buttons) {
    case B::Ok:
        return {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
    case B::OkCancel:
        return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Cancel};
    case B::SaveDiscard:
        // Save and Discard has no Cancel button to escape to; any close that is not a Save or
        // Discard click reaches escapeAnswer and answers Cancel.
        return {QMessageBox::Save | QMessageBox::Discard, QMessageBox::Save, QMessageBox::NoButton};
    case B::SaveDiscardCancel:
        return {QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save,
                QMessageBox::Cancel};
    case B::DiscardCancel:
        return {QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Discard,
                QMessageBox::Cancel};
    case B::YesNoCancel:
        return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes,
                QMessageBox::Cancel};
    }
    // Reached only with a value outside the enumeration; it falls back to a box of OK only.
    return {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
}

// What a box answers when it is escaped, or closed because the program ends.
Dialogs::Answer escapeAnswer(Dialogs::Buttons buttons) {
    return buttons == Dialogs::Buttons::Ok ? Dialogs::Answer::Ok : Dialogs::Answer::Cancel;
}

bool& ended() {
    static bool value = false;
    return value;
}

// Stands in for every dialog once the program is ending.
class EndedDialogs final : public Dialogs {
public:
    // Nothing is shown; the answer is what escaping this button set gives, e.g. Cancel for
    // YesNoCancel and Ok for Ok.
    Answer message(const QString&, const QString&, Icon, Buttons buttons) override {
        return escapeAnswer(buttons);
    }
    Answer savedMessage(const QString&, const QString&) override { return Answer::Ok; }
    std::optional<QString> prompt(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> saveFileName(const QString&, const QString&, bool, int&) override {
        return std::nullopt;
    }
    void waitWithProgress(const QString&, const std::function<bool()>& finished,
                          const std::function<double()>&) override {
        // The wait still serves events until the work finishes, just without a progress window.
        runEventsUntil(finished, [] {});
    }
};

class QtDialogs final : public Dialogs {
public:
    Answer message(const QString& text, const QString& boxTitle, Icon icon,
                   Buttons buttons) override {
        const ButtonSet set = buttonSet(buttons);
        QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                        boxTitle.isEmpty() ? applicationTitle() : boxTitle, displayText(text),
                        set.buttons, parentWindow());
        box.setDefaultButton(set.defaultButton);
        if (set.escapeButton != QMessageBox::NoButton)
            box.setEscapeButton(set.escapeButton);
        box.exec();
        // Cancel, and any way of closing the box that matches no case below, falls to
        // escapeAnswer.
        switch (box.standardButton(box.clickedButton())) {
        case QMessageBox::Ok:
            return Answer::Ok;
        case QMessageBox::Save:
            return Answer::Save;
        case QMessageBox::Discard:
            return Answer::Discard;
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        default:
            return escapeAnswer(buttons);
        }
    }

    Answer savedMessage(const QString& text, const QString& folder) override {
        QMessageBox box(QMessageBox::NoIcon, applicationTitle(), displayText(text), QMessageBox::Ok,
                        parentWindow());
        QPushButton* open = box.addButton(QStringLiteral("Open Folder"), QMessageBox::ActionRole);
        open->setToolTip(QDir::toNativeSeparators(folder));
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        box.exec();
        // The extra button is not a standard button, so it is told apart by comparing its pointer
        // with the clicked one.
        return box.clickedButton() == open ? Answer::OpenFolder : Answer::Ok;
    }

    std::optional<QString> prompt(const QString& promptTitle, const QString& label,
                                  const QString& initial) override {
        bool ok = false;
        const QString text = QInputDialog::getText(parentWindow(), promptTitle, label,
                                                   QLineEdit::Normal, initial, &ok);
        // ok is false on cancel, which tells a cancel apart from an accepted empty text.
        if (!ok)
            return std::nullopt;
        return text;
    }

    std::optional<QString> saveFileName(const QString& proposed, const QString& filter,
                                        bool confirmOverwrite, int& filterIndex) override {
        QFileDialog::Options options;
        if (!confirmOverwrite)
            options |= QFileDialog::DontConfirmOverwrite;
        const QString filters = qtFileFilter(filter);
        const QStringList entries = filters.split(QStringLiteral(";;"));
        // QStringList::value gives an empty string for an index out of range, so no filter is
        // preselected then.
        QString selected = entries.value(filterIndex);
        const QString name = QFileDialog::getSaveFileName(parentWindow(), QString(), proposed,
                                                          filters, &selected, options);
        // An empty name means the dialog was cancelled; filterIndex is left as it was given.
        if (name.isEmpty())
            return std::nullopt;
        // indexOf gives -1 when the returned filter matches no entry; the max turns that into the
        // first filter.
        filterIndex = std::max(0, int(entries.indexOf(selected)));
        return name;
    }

    void waitWithProgress(const QString& label, const std::function<bool()>& finished,
                          const std::function<double()>& progress) override {
        // A progress dialog needs a QApplication; under a plain core application the wait runs
        // without a window.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            runEventsUntil(finished, [] {});
            return;
        }
        // Not modal: a modal progress dialog handles input at each new value, and
        // no input is taken during the wait anyway.
        QProgressDialog dialog(displayText(label), QString(), 0, 1000, parentWindow());
        dialog.setWindowTitle(applicationTitle());
        dialog.setWindowModality(Qt::NonModal);
        // Reset and close are off so that reaching 1000 neither hides nor rewinds the dialog while
        // the work goes on; it appears only after 500 ms.
        dialog.setAutoReset(false);
        dialog.setAutoClose(false);
        dialog.setMinimumDuration(500);
        dialog.setValue(0);
        // Progress from 0 to 1 is scaled to 0 to 1000, e.g. 0.25 shows 250.
        runEventsUntil(finished, [&] { dialog.setValue(int(progress() * 1000)); });
    }
};

Dialogs*& current() {
    static Dialogs* replacement = nullptr;
    return replacement;
}

} // namespace

Dialogs& dialogs() {
    static QtDialogs qtDialogs;
    static EndedDialogs endedDialogs;
    if (ended())
        return endedDialogs;
    return current() != nullptr ? *current() : qtDialogs;
}

void runEventsUntil(const std::function<bool()>& finished, const std::function<void()>& eachTurn) {
    // Without any application object there is no event loop, so the thread polls every 10 ms
    // instead.
    if (QCoreApplication::instance() == nullptr) {
        while (!finished())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    // Checked first so that work already done does not wait a whole timer tick.
    if (finished())
        return;
    QEventLoop loop;
    QTimer turn;
    // eachTurn runs only on ticks where the work is not finished yet.
    QObject::connect(&turn, &QTimer::timeout, &loop, [&] {
        if (finished())
            loop.quit();
        else
            eachTurn();
    });
    turn.start(20);
    // Input stays queued and is handled once the wait is over, as when the work
    // held the thread: no click may start other work meanwhile.
    constexpr auto events = QEventLoop::ExcludeUserInputEvents;
    loop.exec(events);
    // The application was told to exit, which ends every loop: wait on without one.
    while (!finished()) {
        QCoreApplication::processEvents(events);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void setDialogsEnded(bool end) {
    ended() = end;
    if (!end)
        return;
    // Each closed dialog returns from its own exec() once control gets back to it.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Only visible dialogs are rejected; hidden top-level dialogs are left alone.
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialog->reject();
    }
}

bool dialogsEnded() {
    return ended();
}

void setDialogs(Dialogs* replacement) {
    current() = replacement;
}

void setDialogParent(QWidget* parent) {
    parentWindow() = parent;
}

QString applicationTitle() {
    return title();
}

void setApplicationTitle(const QString& text) {
    title() = text;
}

QString qtFileFilter(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList entries;
    // Parts come in description and pattern pairs, and a trailing part without a pattern is
    // dropped; e.g. "Text|*.txt" becomes "Text (*.txt)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString pattern = QStringLiteral(" (") + parts[i + 1] + u')';
        // A description that shows its pattern already is not given it twice.
        entries << (parts[i].endsWith(pattern) ? parts[i] : parts[i] + pattern);
    }
    // ";;" is the separator that saveFileName splits on to find the filter index.
    return entries.join(QStringLiteral(";;"));
}

void showPlainBox(const QString& text) {
    dialogs().message(text, QString(), Dialogs::Icon::None, Dialogs::Buttons::Ok);
}
