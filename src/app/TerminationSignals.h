#pragma once

#include <functional>

class QObject;

// SIGTERM, SIGINT and SIGHUP carried from their handler to the event loop: the
// handler only writes the signal's number into a socket pair, so `handle` runs on
// the loop's thread with the number. `context` owns the connection. False when the
// socket pair could not be made (the signals then keep their default action).
bool onTerminationSignals(QObject* context, std::function<void(int)> handle);

// A signal that arrived while the event loop was held (a save runs) and was not
// handled yet; -1 for none. It is taken, so the loop will not see it again.
int takePendingTerminationSignal();

// Runs `end` on the window thread when the session asks the program to end with
// nobody to ask: SIGTERM, SIGINT, SIGHUP, or a logout through the session manager.
void onTerminationRequests(QObject* context, std::function<void()> end);
