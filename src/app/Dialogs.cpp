#include "app/Dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>

namespace {

// A lone CR or a CR LF ends a line, as the box texts are written.
QString displayText(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

QPointer<QWidget>& parentWindow() {
    static QPointer<QWidget> parent;
    return parent;
}

QString& title() {
    static QString text;
    return text;
}

class QtDialogs final : public Dialogs {
public:
    Answer message(const QString& text, const QString& boxTitle, Icon icon,
                   Buttons buttons) override {
        QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                        boxTitle.isEmpty() ? applicationTitle() : boxTitle, displayText(text),
                        buttons == Buttons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                     : QMessageBox::Ok,
                        parentWindow());
        box.setEscapeButton(buttons == Buttons::OkCancel ? QMessageBox::Cancel : QMessageBox::Ok);
        return box.exec() == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
    }

    std::optional<QString> prompt(const QString& promptTitle, const QString& label,
                                  const QString& initial) override {
        bool ok = false;
        const QString text = QInputDialog::getText(parentWindow(), promptTitle, label,
                                                   QLineEdit::Normal, initial, &ok);
        if (!ok)
            return std::nullopt;
        return text;
    }

    std::optional<QString> saveFileName(const QString& proposed, const QString& filter,
                                        bool confirmOverwrite) override {
        QFileDialog::Options options;
        if (!confirmOverwrite)
            options |= QFileDialog::DontConfirmOverwrite;
        const QString name = QFileDialog::getSaveFileName(parentWindow(), QString(), proposed,
                                                          qtFileFilter(filter), nullptr, options);
        if (name.isEmpty())
            return std::nullopt;
        return name;
    }
};

Dialogs*& current() {
    static Dialogs* replacement = nullptr;
    return replacement;
}

} // namespace

Dialogs& dialogs() {
    static QtDialogs qtDialogs;
    return current() != nullptr ? *current() : qtDialogs;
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
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString pattern = QStringLiteral(" (") + parts[i + 1] + u')';
        // A description that shows its pattern already is not given it twice.
        entries << (parts[i].endsWith(pattern) ? parts[i] : parts[i] + pattern);
    }
    return entries.join(QStringLiteral(";;"));
}

void showPlainBox(const QString& text) {
    dialogs().message(text, QString(), Dialogs::Icon::None, Dialogs::Buttons::Ok);
}
