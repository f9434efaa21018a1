// Talks to the waveaudio device by hand: one command per line on standard input,
// one line "<code>\t<reply>" per command on standard output. ".sleep N" waits N ms.
#include "platform/mci/Mci.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

// The tool's whole manual. It is a raw string, so the backslashes, quotes and tabs described in it
// appear exactly as typed. The description of the command language documents what the mci layer
// accepts; this file only passes lines through.
const char* const Help = R"(Usage: echotrap-mci [--help]

Reads one command per line from standard input and writes one line per command,
"<code>\t<reply>": code 0 is success. ".sleep N" waits N milliseconds.

A word in double quotes may hold blanks; inside it \" stands for a double quote,
\\ for a backslash, \t, \n and \r for a tab, a line feed and a carriage return,
and \xHH for the byte of hexadecimal value HH; a backslash before anything else
stays as it is. The file name of "save" is taken as written, without escapes.

Commands of the waveaudio device (words are not case-sensitive):
  open new type waveaudio alias NAME      a new, empty device
  set NAME alignment A bitspersample B samplespersec R channels C bytespersec S
                                          the wave format (8 or 16 bits, 1 or 2 channels)
  set NAME input monitor                  record what this computer plays: the monitor of
                                          the sound server's default output, following it
                                          when the default output changes
  set NAME input default                  record the server's default input (the default)
  set NAME input call                     record a call: what this computer plays (the
                                          monitor, followed as above) and the default input
                                          (the microphone, followed when the default input
                                          changes; never a monitor), mixed on one timeline;
                                          the microphone is resampled onto the output's
                                          clock. A microphone that goes away leaves its
                                          side silent, with a notice, until a default
                                          input comes back
  set NAME input program "PROGRAM" [binary "BINARY"]
                                          record one program only: every stream it plays,
                                          mixed, and nothing else; streams it starts later
                                          join, and the take holds silence while it plays
                                          nothing. PROGRAM is its name and BINARY its
                                          binary as "status NAME programs" lists them (the
                                          server's application.name, or the binary when it
                                          has none, and application.process.binary), in any
                                          case; without BINARY every binary of that name
  set NAME time format ms|bytes|samples   the unit of positions and lengths
  set NAME latency MS                     input the server gathers before handing it
                                          over, 10 to 2000 ms, from the next record
                                          (0: the device's own, 50 ms); more costs
                                          fewer wake-ups. One program's streams take
                                          it too, except on PipeWire, which drops
                                          what it holds of a stream when the stream
                                          ends: there they keep 50 ms
  set NAME target FILE                    where the recording is meant to be saved (the
                                          rest of the line, as in save): a recording left
                                          for the next start is offered beside FILE
  set NAME keep on|off                    on: this device, when it closes, leaves a
                                          recording not saved on disk for Echotrap's
                                          next start; other devices discard theirs
  seek NAME to start|end|POSITION
  record NAME [insert]
  play NAME [from POSITION] [to POSITION]
  stop NAME
  save NAME FILE                          a WAV file; quote a name with blanks
  encode NAME FILE                        encode each recording that starts an empty
                                          take (and one under way that did) while it is
                                          recorded, into the type FILE's extension names
                                          (as save), in a temporary file in FILE's folder,
                                          on a thread of its own behind the recording; a
                                          later save of the whole take into that type (any
                                          name on the same file system) puts that file in
                                          place at once, after encoding what is left. Any
                                          other save writes from the recording as ever; the
                                          temporary file goes with the device, and one
                                          left by a process that died goes at the next
                                          start. Without FILE, encoding stops
  status NAME ITEM                        mode, length, position, channels,
                                          bitspersample, samplespersec, bytespersec,
                                          alignment, time format, format tag, ready,
                                          input (monitor, default, program or call),
                                          input name (the server's name of what is recorded;
                                          for a program that plays nothing now, its name as
                                          chosen; for a call, both sides' names joined
                                          by " and "),
                                          input computer, input microphone (for a call:
                                          each side's source name),
                                          level computer, level microphone (recording a
                                          call: each side's loudest sample since last
                                          asked, as level gives one channel),
                                          input streams (while recording one program: how
                                          many of its streams are recorded now),
                                          input quits (how often that program quit during
                                          the last recording),
                                          programs (the programs playing now, one line each
                                          and lines separated by a line feed: the name, a
                                          tab, the binary, a tab, the icon name; in them a
                                          backslash reads \\, a tab \t, a line feed \n, a
                                          carriage return \r and another control
                                          character \xHH, so neither separator occurs
                                          inside a field),
                                          input lost (true when the last recording stopped
                                          because the output it recorded went away)
                                          level (the peak magnitude recorded or played
                                          since the previous level query: 0 to 32767 in
                                          16 bits, 0 to 127 in 8; in stereo the left
                                          channel times 65536 plus the right; 0 when
                                          neither recording nor playing),
                                          dropouts (how often the server failed to
                                          deliver input: holes it reported in the stream,
                                          or input more than 250 ms behind the clock),
                                          dropout length (how much input was missing, in
                                          the time format; the recording holds silence of
                                          that length in its place),
                                          encoded (how much of the take the encoding
                                          during the take has encoded, in the time
                                          format; 0 when none runs),
                                          fault (why recording did not start or stopped
                                          on its own; empty when nothing went wrong),
                                          save fault (why the last save failed, in the
                                          system's words where it gave them),
                                          notice (what happened when the recorded output
                                          or the sound server last went away and the
                                          recording went on: what went, what is recorded
                                          from when, and how much silence stands for the
                                          time between, which also counts as a dropout;
                                          empty when nothing went away)
  close NAME | close all

Example: record five seconds of what the computer plays
  printf '%s\n' 'open new type waveaudio alias c' 'set c input monitor' 'record c' \
      '.sleep 5000' 'stop c' 'save c take.wav' | echotrap-mci
)";

} // namespace

// Passes each non-blank line unchanged to mci::mciSendString and prints one result line for it,
// until standard input ends. Lines starting with ".sleep" are handled here and produce no output.
int main(int argc, char** argv) {
    // Any argument at all ends the program. "--help" prints the manual to stdout and exits 0.
    // Anything else prints it to stderr and exits 2.
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0;
        std::fputs(Help, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        // getline already drops the '\n'. Stripping trailing '\r' as well lets input with CRLF
        // line endings work.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        // Blank or whitespace-only lines produce no output, so each output line pairs with one
        // command.
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        // rfind at position 0 is a prefix test. It matches only when ".sleep" starts the line, so
        // a line with leading blanks goes to the device instead.
        if (line.rfind(".sleep", 0) == 0) {
            // strtol skips leading blanks after ".sleep" and yields 0 when no number follows.
            // ".sleep 5000" waits 5000 ms. A bare ".sleep" reads the string's terminator and waits
            // 0.
            const long ms = std::strtol(line.c_str() + 6, nullptr, 10);
            // Negative values are treated as 0.
            std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
            continue;
        }
        // Room for the list of programs, whatever their names.
        static char reply[1 << 16];
        // The buffer is static, so the 64 KiB reply does not sit on the stack. It is reused for
        // every command, and its size is passed so the reply stays within it.
        const int code = mci::mciSendString(line, reply, sizeof reply);
        // std::endl flushes each result, so a program driving this tool through a pipe sees each
        // reply as soon as its command finishes.
        std::cout << code << '\t' << reply << std::endl;
    }
    // At end of input, any devices still open are closed. A null buffer of size 0 is passed
    // because no reply is printed.
    mci::mciSendString("close all", nullptr, 0);
    return 0;
}
