#pragma once

#include <QObject>

// One window per user session: the first start takes a name on the session bus,
// and a second start asks it to come forward instead of opening a second window.
// With no session bus, every start opens its window.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.example.Echotrap")
public:
    static constexpr const char* ServiceName = "org.example.Echotrap";
    static constexpr const char* ObjectPath = "/org/example/Echotrap";

    using QObject::QObject;
    // True when this start is the one to open the window: it now answers
    // Activate. False when a running window was brought forward.
    bool claim();

public slots:
    Q_SCRIPTABLE void Activate();

signals:
    void activated();
};
