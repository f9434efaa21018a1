#pragma once

#include <QString>
#include <optional>

// `echotrap split [options] IN OUT`: each stretch of sound in IN into its own
// numbered file OUT-01.ext, OUT-02.ext...
struct SplitOptions {
    double thresholdDb = -45;
    double silenceSeconds = 5;
    double preRollSeconds = 1;
    bool replace = false;
    QString in;
    QString out;
};

// Reads the words after "split"; nothing, with `error` set to one line, when
// they do not make a split.
std::optional<SplitOptions> parseSplitOptions(int argc, char** argv, QString& error);

// The whole command; `argv[1]` is "split". Returns the exit status.
int runSplitCommand(int argc, char** argv);

extern const char* const SplitUsage;
