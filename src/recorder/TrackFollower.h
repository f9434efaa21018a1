#pragma once

#include "recorder/TrackCuts.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDBusMessage;

// Follows the media player that is playing, as it announces itself on the
// session bus (MPRIS), and tells each change of track. A pause is no change;
// a player that starts playing becomes the one followed.
class TrackFollower : public QObject {
    Q_OBJECT
public:
    explicit TrackFollower(QDBusConnection bus = QDBusConnection::sessionBus(),
                           QObject* parent = nullptr);

    // False when there is no session bus to follow players on.
    bool start();
    // The track of the player followed now; not known() when none plays.
    const TrackInfo& current() const { return m_current; }
    const QString& player() const { return m_player; }
    // Where the player followed is in its track, as heard (negative while what
    // it holds of the track before still plays), in microseconds; nothing when
    // it does not say.
    std::optional<qint64> positionUs();
    // The process of the player followed; 0 when the bus does not say.
    qint64 playerPid() const;

    // Decodes a player's Metadata.
    static TrackInfo trackOf(const QVariantMap& metadata);

signals:
    // Another track began (or the first one, or none, when `track` is not known()).
    // `queued`: the player was playing on, so the track before still plays from
    // what its stream holds; otherwise the track is heard at once.
    void trackChanged(const TrackInfo& track, bool queued);
    // The player told more of the same track (it often tells a track in steps).
    void trackUpdated(const TrackInfo& track);

private slots:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated, const QDBusMessage& message);

private:
    void look(const QString& service);
    void follow(const QString& owner, const TrackInfo& track, bool queued);
    QVariant property(const QString& service, const QString& name);

    QDBusConnection m_bus;
    QString m_player; // unique name of the player followed
    bool m_playing = false;
    TrackInfo m_current;
};

// The track changes of a take as it is recorded: where in the take each track
// is heard, `at` in milliseconds of the take, and what the player said of it.
class TrackWatch : public QObject {
public:
    // `takeMs`: how long the take is now, in milliseconds.
    explicit TrackWatch(std::function<int64_t()> takeMs, QObject* parent = nullptr);
    ~TrackWatch() override;
    // False when there is no session bus to follow players on.
    bool start();
    // No change is noted after this.
    void stop() { m_stopped = true; }
    const std::vector<TrackChange>& changes() const { return m_changes; }
    // Told of each track as it begins, with its name.
    std::function<void(const TrackInfo&)> nowPlaying;

private:
    void onTrackChanged(const TrackInfo& track, bool queued);

    std::function<int64_t()> m_takeMs;
    std::unique_ptr<TrackFollower> m_follower;
    std::vector<TrackChange> m_changes;
    bool m_stopped = false;
};
