#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMetaClassInfo>

namespace {

// A window busy in a long step still answers within this; one that does not is
// taken for stuck, and this start opens its own.
constexpr int AnswerMs = 5000;

} // namespace

bool SingleInstance::claim() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return true;
    // The object first, so that a start that finds the name finds it answering.
    if (!bus.registerObject(QString::fromLatin1(ObjectPath), this,
                            QDBusConnection::ExportScriptableSlots))
        return true;
    if (bus.registerService(QString::fromLatin1(ServiceName)))
        return true;
    bus.unregisterObject(QString::fromLatin1(ObjectPath));
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(ServiceName), QString::fromLatin1(ObjectPath),
        QString::fromLatin1(staticMetaObject.classInfo(0).value()), QStringLiteral("Activate"));
    return bus.call(call, QDBus::Block, AnswerMs).type() != QDBusMessage::ReplyMessage;
}

void SingleInstance::Activate() {
    emit activated();
}
