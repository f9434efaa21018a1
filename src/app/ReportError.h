#pragma once

#include <QString>
#include <exception>
#include <utility>

#include "app/RuntimeFailure.h"

// Shows the common error report ("Application Error", warning icon, OK only) and
// returns when the user has confirmed it.
void ReportError(const QString& locationTag, const QString& description, int step);

// The text of that report, as the box shows it (CR LF after the description,
// two CRs before the support line).
QString errorReportText(const QString& locationTag, const QString& description, int step);

// Runs the numbered steps of one guarded procedure: a step that throws is reported
// under the procedure's tag and its number, and the procedure goes on with the next.
class Guard {
public:
    explicit Guard(QString locationTag) : m_tag(std::move(locationTag)) {}

    template <typename F> void step(int number, F&& action) {
        try {
            std::forward<F>(action)();
        } catch (const std::exception& e) {
            report(number, e);
        }
    }

    // The test of a conditional step. A test that fails is reported and counts as
    // passed, so the steps it governs run.
    template <typename F> bool test(int number, F&& condition) {
        try {
            return static_cast<bool>(std::forward<F>(condition)());
        } catch (const std::exception& e) {
            report(number, e);
            return true;
        }
    }

    const QString& tag() const { return m_tag; }

private:
    void report(int number, const std::exception& e);
    QString m_tag;
};
