#include "recorder/TrackFollower.h"

#include "platform/pulse/PlaybackLatency.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStringList>
#include <QTimer>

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

namespace {

// A position the player gives at a track change is believed within these
// bounds: what it holds ahead, and how late the change may be heard of.
constexpr qint64 MaxHeldUs = 10'000'000;
constexpr qint64 MaxPositionUs = 1'500'000;
// When the player is asked where it is after a track change.
constexpr int PositionLookMs = 400;

} // namespace

TrackWatch::TrackWatch(std::function<int64_t()> takeMs, QObject* parent)
    : QObject(parent), m_takeMs(std::move(takeMs)), m_follower(std::make_unique<TrackFollower>()) {
    connect(m_follower.get(), &TrackFollower::trackChanged, this, &TrackWatch::onTrackChanged);
    connect(m_follower.get(), &TrackFollower::trackUpdated, this, [this](const TrackInfo& track) {
        if (!m_stopped && !m_changes.empty())
            m_changes.back().track = track;
    });
}

TrackWatch::~TrackWatch() = default;

bool TrackWatch::start() {
    return m_follower->start();
}

void TrackWatch::onTrackChanged(const TrackInfo& track, bool queued) {
    if (m_stopped)
        return;
    // The player tells of the next track as it begins to hand it over; it is
    // heard once what the player and the server hold of the track before has
    // played. What the server holds it says at once.
    int64_t at = m_takeMs();
    if (const qint64 pid = queued ? m_follower->playerPid() : 0)
        at += mci::playbackLatencyUs(pid).value_or(0) / 1000;
    // Players often tell a track in several messages close together.
    if (!m_changes.empty() && at - m_changes.back().at < 300)
        m_changes.back().track = track;
    else
        m_changes.push_back({at, track});
    // A player that says where it is in its track as heard (negative while what
    // it holds of the track before plays) places the start better, what it
    // holds itself included; it says so reliably once the track has begun.
    const size_t index = m_changes.size() - 1;
    QTimer::singleShot(PositionLookMs, this, [this, index] {
        if (m_stopped || index + 1 != m_changes.size())
            return;
        const std::optional<qint64> position = m_follower->positionUs();
        const int64_t length = m_takeMs();
        if (position && *position != 0 && *position > -MaxHeldUs && *position < MaxPositionUs)
            m_changes[index].at = length - *position / 1000;
    });
    if (nowPlaying && track.known())
        nowPlaying(track);
}
