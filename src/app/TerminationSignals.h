#pragma once

class QWidget;

// Closes the window, as if the user had, when the session asks the program to end
// (SIGTERM, SIGINT, SIGHUP): the device is closed and the settings are written.
void closeOnTerminationSignals(QWidget* window);
