/*
 * Builds the error report text and shows it through dialogs() in a warning box with OK only; Guard
 * sends a caught exception's message here with the procedure's tag and the step number.
 */
#include "app/ReportError.h"

#include "app/Dialogs.h"

QString errorReportText(const QString& locationTag, const QString& description, int step) {
    return description + QStringLiteral("\r\n") + QStringLiteral("in Echotrap2021/08/31.") +
           locationTag + QStringLiteral(" ") + QStringLiteral("at line ") + QString::number(step) +
           QStringLiteral("\r\r") + QStringLiteral("Please email screenshot of this message to ") +
           QStringLiteral(ECHOTRAP_SUPPORT_EMAIL);
}

void ReportError(const QString& locationTag, const QString& description, int step) {
    dialogs().message(errorReportText(locationTag, description, step),
                      QStringLiteral("Application Error"), Dialogs::Icon::Warning,
                      Dialogs::Buttons::Ok);
}

void Guard::report(int number, const std::exception& e) {
    // The exception's what() text becomes the description, so a RuntimeFailure shows its own
    // message, e.g. "Overflow".
    ReportError(m_tag, QString::fromStdString(e.what()), number);
}
