#include "look/Look.h"

#include "app/FileExists.h"
#include "app/RuntimeFailure.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMouseEvent>
#include <QPixmap>
#include <QSet>
#include <QWidget>
#include <QtEndian>
#include <optional>

namespace {

// The window's pointer setting lives in its cursor: unset is the default, the hand
// (or the arrow when no hand was loaded) is custom, a wait cursor is busy.
class PointerFeedback final : public QObject {
public:
    explicit PointerFeedback(QWidget* window) : QObject(window), m_window(window) {}

    std::optional<QCursor> hand;

    void watchButton(QWidget* button) { watch(button, m_buttons); }
    void watchRestoreArea(QWidget* area) { watch(area, m_restoreAreas); }

    void showHand() {
        if (!isBusyPointer(m_window))
            m_window->setCursor(hand.value_or(QCursor(Qt::ArrowCursor)));
    }
    void restoreDefault() {
        if (!isBusyPointer(m_window))
            m_window->unsetCursor();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseMove)
            return false;
        if (m_buttons.contains(watched)) {
            showHand();
            // A push button ignores a plain move, which would carry it on to the
            // background under it and undo the hand at once.
            return static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton;
        }
        if (watched == m_window || m_restoreAreas.contains(watched)) {
            // A move that a child ignored arrives here too; only the area itself counts.
            const auto* area = static_cast<QWidget*>(watched);
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            if (area->childAt(at) == nullptr)
                restoreDefault();
        }
        return false;
    }

private:
    void watch(QWidget* widget, QSet<const QObject*>& set) {
        if (set.contains(widget))
            return;
        set.insert(widget);
        widget->setMouseTracking(true);
        widget->installEventFilter(this);
        connect(widget, &QObject::destroyed, this, [&set](QObject* gone) { set.remove(gone); });
    }

    QWidget* m_window;
    QSet<const QObject*> m_buttons;
    QSet<const QObject*> m_restoreAreas;
};

PointerFeedback* feedbackOf(QWidget* window) {
    for (QObject* child : window->children())
        if (auto* feedback = dynamic_cast<PointerFeedback*>(child))
            return feedback;
    return new PointerFeedback(window);
}

QString invalidPicture() {
    return QStringLiteral("Invalid picture");
}

} // namespace

QCursor loadCursorFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw RuntimeFailure(invalidPicture());
    QByteArray data = file.readAll();

    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    QImage image;
    if (!reader.read(&image) || image.isNull())
        throw RuntimeFailure(invalidPicture());

    // A cursor's first directory entry holds the hotspot where an icon has its
    // colour planes and depth; an icon gets the centre.
    int hotX = -1;
    int hotY = -1;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    if (data.size() >= 22 && qFromLittleEndian<quint16>(bytes + 2) == 2) {
        hotX = qFromLittleEndian<quint16>(bytes + 10);
        hotY = qFromLittleEndian<quint16>(bytes + 12);
        if (hotX >= image.width() || hotY >= image.height())
            hotX = hotY = -1;
    }
    return QCursor(QPixmap::fromImage(image), hotX, hotY);
}

void loadHandCursor(QWidget* window) {
    const QString path = programFolder() + QStringLiteral("/HAND-M.CUR");
    if (!FileExists(path))
        return;
    PointerFeedback* feedback = feedbackOf(window);
    feedback->hand.reset();
    feedback->hand = loadCursorFile(path);
}

void installPointerFeedback(QWidget* window, const QList<QWidget*>& buttons,
                            const QList<QWidget*>& restoreAreas) {
    PointerFeedback* feedback = feedbackOf(window);
    feedback->watchRestoreArea(window);
    for (QWidget* button : buttons)
        feedback->watchButton(button);
    for (QWidget* area : restoreAreas)
        feedback->watchRestoreArea(area);
}

bool isBusyPointer(const QWidget* window) {
    if (!window->testAttribute(Qt::WA_SetCursor))
        return false;
    const Qt::CursorShape shape = window->cursor().shape();
    return shape == Qt::WaitCursor || shape == Qt::BusyCursor;
}

void setBusyPointer(QWidget* window, bool busy) {
    if (busy)
        window->setCursor(Qt::WaitCursor);
    else
        window->unsetCursor();
}
