// A second program that runs the schedules of a settings file for a while, over
// a fake sound server fed in real time:
//   schedule_runner SETTINGS_FILE LOCK_FOLDER SECONDS
// Prints "runs", or "left to PID", whenever that changes.
#include "FakeAudioBackend.h"
#include "platform/mci/Mci.h"
#include "recorder/Scheduler.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    auto server = std::make_shared<mci::FakeSoundServer>();
    mci::setAudioBackendFactory(server->factory());
    Scheduler::Parts parts;
    parts.settingsFile = QString::fromLocal8Bit(argv[1]);
    parts.lockFolder = QString::fromLocal8Bit(argv[2]);
    auto scheduler = std::make_unique<Scheduler>(parts);
    QString said;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (server->capturing())
            server->capture(1102);
        scheduler->tick();
        const QString state = scheduler->runBy()
                                  ? QStringLiteral("left to %1").arg(*scheduler->runBy())
                                  : QStringLiteral("runs");
        if (state != said) {
            said = state;
            std::printf("%s\n", qPrintable(state));
            std::fflush(stdout);
        }
    });
    tick.start(100);
    QTimer::singleShot(QString::fromLatin1(argv[3]).toInt() * 1000, &app, &QCoreApplication::quit);
    app.exec();
    scheduler.reset();
    mci::setAudioBackendFactory({});
    return 0;
}
