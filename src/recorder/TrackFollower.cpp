#include "recorder/TrackFollower.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStringList>

namespace {

const QString MprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString MprisPrefix = QStringLiteral("org.mpris.MediaPlayer2.");

QVariantMap mapOf(const QVariant& value) {
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

QString textOf(const QVariant& value) {
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QStringList>(value.value<QDBusArgument>()).join(QStringLiteral(", "));
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

} // namespace

TrackFollower::TrackFollower(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {}

std::optional<qint64> TrackFollower::positionUs() {
    if (m_player.isEmpty())
        return std::nullopt;
    const QVariant position = property(m_player, QStringLiteral("Position"));
    bool ok = false;
    const qint64 us = position.toLongLong(&ok);
    return ok && position.isValid() ? std::optional<qint64>(us) : std::nullopt;
}

qint64 TrackFollower::playerPid() const {
    if (m_player.isEmpty())
        return 0;
    const QDBusReply<uint> pid = m_bus.interface()->servicePid(m_player);
    return pid.isValid() ? qint64(pid.value()) : 0;
}

TrackInfo TrackFollower::trackOf(const QVariantMap& metadata) {
    TrackInfo track;
    const QVariant id = metadata.value(QStringLiteral("mpris:trackid"));
    track.id =
        id.canConvert<QDBusObjectPath>() ? id.value<QDBusObjectPath>().path() : id.toString();
    track.title = textOf(metadata.value(QStringLiteral("xesam:title"))).trimmed();
    track.artist = textOf(metadata.value(QStringLiteral("xesam:artist"))).trimmed();
    track.album = textOf(metadata.value(QStringLiteral("xesam:album"))).trimmed();
    track.trackNumber = metadata.value(QStringLiteral("xesam:trackNumber")).toInt();
    return track;
}

bool TrackFollower::start() {
    if (!m_bus.isConnected())
        return false;
    // Every player's changes, whoever sends them: one that starts later is heard too.
    // QtDBus connects by signature only.
    m_bus.connect(QString(), MprisPath, PropertiesInterface, QStringLiteral("PropertiesChanged"),
                  this, SLOT(onPropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    const QStringList names = m_bus.interface()->registeredServiceNames().value();
    for (const QString& name : names)
        if (name.startsWith(MprisPrefix))
            look(name);
    return true;
}

QVariant TrackFollower::property(const QString& service, const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, MprisPath, PropertiesInterface,
                                                       QStringLiteral("Get"));
    call << PlayerInterface << name;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// A player found at the start: followed if it plays, or if nothing is followed yet.
void TrackFollower::look(const QString& service) {
    const QString status = property(service, QStringLiteral("PlaybackStatus")).toString();
    const QString owner = m_bus.interface()->serviceOwner(service).value();
    if (owner.isEmpty() || (status != u"Playing" && !m_player.isEmpty()))
        return;
    m_playing = status == u"Playing";
    follow(owner, trackOf(mapOf(property(service, QStringLiteral("Metadata")))), false);
}

void TrackFollower::follow(const QString& owner, const TrackInfo& track, bool queued) {
    const bool samePlayer = owner == m_player;
    m_player = owner;
    if (track.sameTrack(m_current))
        return;
    const bool update = samePlayer && !track.id.isEmpty() && track.id == m_current.id;
    m_current = track;
    if (update)
        emit trackUpdated(track);
    else
        emit trackChanged(track, queued);
}

void TrackFollower::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                        const QStringList& invalidated,
                                        const QDBusMessage& message) {
    Q_UNUSED(invalidated);
    if (interface != PlayerInterface)
        return;
    const QString sender = message.service();
    const QString status = changed.value(QStringLiteral("PlaybackStatus")).toString();
    const bool playing = status == u"Playing";
    if (sender != m_player) {
        // Another player: followed from now on once it plays.
        if (!playing && !m_player.isEmpty())
            return;
        const TrackInfo track = changed.contains(QStringLiteral("Metadata"))
                                    ? trackOf(mapOf(changed.value(QStringLiteral("Metadata"))))
                                    : trackOf(mapOf(property(sender, QStringLiteral("Metadata"))));
        m_playing = playing;
        follow(sender, track, false);
        return;
    }
    // A new track while the player played on waits behind what it has handed over.
    const bool queued = m_playing && (status.isEmpty() || playing);
    if (!status.isEmpty())
        m_playing = playing;
    if (changed.contains(QStringLiteral("Metadata")))
        follow(sender, trackOf(mapOf(changed.value(QStringLiteral("Metadata")))), queued);
}
