/*
 * Makes Return and Enter click a window's enabled push buttons: one filter, owned by the window,
 * is installed on each push button that exists at the time of the call. Buttons added later are
 * not covered.
 */
#include "look/Look.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace {

// Outside a dialog Qt presses a focused button on Space only.
class ReturnPresses final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Keypad Enter carries KeypadModifier, which is masked out. Any other modifier, such as
        // Shift+Return, lets the key pass on.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button == nullptr || !button->isEnabled())
            return false;
        button->click();
        // Only a key that clicked a button is consumed.
        return true;
    }
};

} // namespace

void pressButtonsOnReturn(QWidget* window) {
    auto* filter = new ReturnPresses(window);
    for (QPushButton* button : window->findChildren<QPushButton*>())
        button->installEventFilter(filter);
}
