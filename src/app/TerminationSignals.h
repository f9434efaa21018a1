#pragma once

#include <functional>

class QObject;

// Runs `end` on the window thread when the session asks the program to end with
// nobody to ask: SIGTERM, SIGINT, SIGHUP, or a logout through the session manager.
// `context` owns the connection.
void onTerminationRequests(QObject* context, std::function<void()> end);
