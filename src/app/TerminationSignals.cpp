/*
 * Relays termination signals through a socket pair: the handler writes the number into one end,
 * and a notifier on the other end calls `handle` from the event loop. takePendingTerminationSignal
 * reads the same end directly, for when the loop is held.
 */
#include "app/TerminationSignals.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the rest runs from the event loop.
void onSignal(int number) {
    // One byte carries the signal number; a failed write is dropped, since the handler can do
    // nothing more.
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &byte, 1);
}

} // namespace

bool onTerminationSignals(QObject* context, std::function<void(int)> handle) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return false;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handle] {
        char byte = 0;
        // Not blocking, so an activation whose byte was already taken by
        // takePendingTerminationSignal returns at once.
        if (::recv(signalPipe[1], &byte, 1, MSG_DONTWAIT) == 1)
            handle(byte);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupted instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
    return true;
}

int takePendingTerminationSignal() {
    char byte = 0;
    // Before onTerminationSignals runs, the read end is still -1 and nothing can be pending.
    if (signalPipe[1] < 0)
        return -1;
    return ::recv(signalPipe[1], &byte, 1, MSG_DONTWAIT) == 1 ? int(byte) : -1;
}

void onTerminationRequests(QObject* context, std::function<void()> end) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::commitDataRequest, context,
                         [end](QSessionManager&) { end(); });
    }
    // Both routes call the same `end`, and the signal number is dropped.
    onTerminationSignals(context, [end](int) { end(); });
}
