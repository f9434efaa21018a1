/*
 * Runs the split subcommand. A help word anywhere before "--" prints the usage text and nothing
 * else happens. Otherwise parseSplitOptions turns the words after the subcommand into
 * SplitOptions, which are copied into an mci::SplitRequest for mci::splitSoundFile. Each file the
 * outcome lists is printed with its stretch's bounds in seconds, and the exit status is 2 for bad
 * words, 1 when the outcome carries an error, otherwise 0.
 */
#include "recorder/SplitCommand.h"

#include "platform/mci/SoundSplit.h"

#include <QFile>
#include <QStringList>
#include <cstdio>
#include <string_view>

// Printed unchanged for -h, -? or --help. Its defaults and ranges are those of SplitOptions and of
// the checks in parseSplitOptions, so a change to either belongs here too.
const char* const SplitUsage =
    "Usage: echotrap split [--threshold DBFS] [--silence SECONDS] [--pre-roll SECONDS] [-y]\n"
    "                      IN OUT\n"
    "Writes each stretch of sound in the sound file IN into a numbered file of its own:\n"
    "OUT-01.ext, OUT-02.ext... beside OUT, of the type OUT's extension names (.wav, .flac,\n"
    ".ogg, .opus, .mp3), 16 bits, at IN's rate and channels. Silence between the\n"
    "stretches is left out; sound never is: a dip shorter than the silence stays in its\n"
    "stretch. IN is WAV, FLAC, Ogg Vorbis, Opus or MP3, mono or stereo.\n"
    "\n"
    "  --threshold DBFS   sound is what reaches this level (default -45)\n"
    "  --silence SECONDS  this long below the level ends a stretch, and is kept after\n"
    "                     it (default 5)\n"
    "  --pre-roll SECONDS kept before each stretch's first sound (default 1)\n"
    "  -y, --replace      replace numbered files that exist; without it nothing is\n"
    "                     written when one does\n"
    "  -h, -?, --help     show this text and exit\n"
    "\n"
    "Exit status: 0 every stretch written, 1 failed (no sound, or a file could not be\n"
    "written; the reason is printed), 2 usage error.\n"
    "\n"
    "Example:\n"
    "  echotrap split --silence 2 side-a.flac songs/song.flac\n";

// Starts at argv[2], since argv[1] is the subcommand. Options take their value either after '=' or
// as the next word. Files are gathered in order, IN then OUT, wherever they stand among the
// options.
std::optional<SplitOptions> parseSplitOptions(int argc, char** argv, QString& error) {
    SplitOptions options;
    QStringList files;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        QString word = QString::fromLocal8Bit(argv[i]);
        // A lone "-" is only one character long, so it counts as a file name and not as an option.
        if (optionsEnded || word.size() < 2 || !word.startsWith(u'-')) {
            files << word;
            continue;
        }
        if (word == u"--") {
            optionsEnded = true;
            continue;
        }
        if (word == u"-y" || word == u"--replace") {
            options.replace = true;
            continue;
        }
        QString value;
        // Only the first '=' splits: "--threshold=-3" gives the word "--threshold" and the value
        // "-3". The -y test has already run on the whole word, so "-y=1" ends as the unknown
        // option "-y".
        if (word.contains(u'=')) {
            value = word.section(u'=', 1);
            word = word.section(u'=', 0, 0);
        } else if (word == u"--threshold" || word == u"--silence" || word == u"--pre-roll") {
            if (i + 1 >= argc) {
                error = word + QStringLiteral(" needs a value");
                return std::nullopt;
            }
            value = QString::fromLocal8Bit(argv[++i]);
        }
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (word == u"--threshold") {
            if (!ok || number > 0 || number < -120) {
                error = QStringLiteral("--threshold is a level in dBFS, from -120 to 0");
                return std::nullopt;
            }
            options.thresholdDb = number;
        } else if (word == u"--silence") {
            // Written as !(number > 0) so that a value that compares false with everything is
            // refused, along with zero and negatives; the upper bound is an hour.
            if (!ok || !(number > 0) || number > 3600) {
                error = QStringLiteral("--silence needs a number of seconds above 0");
                return std::nullopt;
            }
            options.silenceSeconds = number;
        } else if (word == u"--pre-roll") {
            // Zero is allowed here, so a stretch may start right at its first sound.
            if (!ok || number < 0 || number > 60) {
                error = QStringLiteral("--pre-roll needs a number of seconds from 0 to 60");
                return std::nullopt;
            }
            options.preRollSeconds = number;
        } else {
            error = QStringLiteral("unknown option ") + word;
            return std::nullopt;
        }
    }
    // Counted only after every word, so "IN -y OUT" is as good as "-y IN OUT".
    if (files.size() != 2) {
        error = QStringLiteral("IN and OUT are needed, and nothing more");
        return std::nullopt;
    }
    options.in = files[0];
    options.out = files[1];
    return options;
}

int runSplitCommand(int argc, char** argv) {
    // Help is looked for before any parsing, so it wins beside words that would not parse. The
    // scan stops at "--", so a file named "--help" after it stays a file.
    for (int i = 2; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        const std::string_view word = argv[i];
        if (word == "--help" || word == "-h" || word == "-?") {
            std::fputs(SplitUsage, stdout);
            // Exit 1 when the text could not reach stdout, for instance when it is closed.
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
    }
    QString error;
    const std::optional<SplitOptions> options = parseSplitOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "echotrap split: %s\n(echotrap split --help tells more)\n",
                     qPrintable(error));
        return 2;
    }
    mci::SplitRequest request;
    // Turns the names back into the local 8-bit bytes they were read from with fromLocal8Bit, so
    // the splitter opens what the shell gave.
    request.in = QFile::encodeName(options->in).toStdString();
    request.out = QFile::encodeName(options->out).toStdString();
    request.thresholdDb = options->thresholdDb;
    request.silenceSeconds = options->silenceSeconds;
    request.preRollSeconds = options->preRollSeconds;
    request.replace = options->replace;
    const mci::SplitOutcome outcome = mci::splitSoundFile(request);
    // Loops over the files and takes the stretch of the same index. Frames are divided by the
    // rate, so at 44100 a stretch from 88200 to 132300 prints 2.000 and 3.000. The files are
    // printed before the error is checked, so a run that fails partway still lists what it wrote.
    for (size_t k = 0; k < outcome.files.size(); ++k) {
        const mci::Stretch& s = outcome.stretches[k];
        std::printf("%s\t%.3f\t%.3f\n", outcome.files[k].c_str(), double(s.begin) / outcome.rate,
                    double(s.end) / outcome.rate);
    }
    if (!outcome.error.empty()) {
        std::fprintf(stderr, "echotrap split: %s\n", outcome.error.c_str());
        return 1;
    }
    return 0;
}
