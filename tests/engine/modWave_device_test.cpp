/*
 * Drives modWave's device procedures against a ScriptedDevice, which records each command with its
 * reply capacity and answers from scripts, and a ScriptedDialogs, which collects the message
 * boxes. Each test resets the global RecorderState and sets the fields a procedure reads, usually
 * the format. It then calls the procedure and compares the commands sent, the RecorderState fields
 * written and the box texts. The Statistics fixture adds scripting for the five queries
 * BuildStatistics makes. Failures arrive as RuntimeFailure and are compared against the failures::
 * texts.
 */
#include <gtest/gtest.h>

#include "QtPrinting.h"

#include <climits>
#include <functional>

#include "ScriptedDevice.h"
#include "ScriptedDialogs.h"
#include "app/RecorderState.h"
#include "app/RuntimeFailure.h"
#include "engine/modWave.h"

using Sent = ScriptedDevice::Sent;

namespace {

class DeviceControl : public ::testing::Test {
protected:
    // RecorderState is global and shared by every procedure, so each test starts from its default
    // value.
    void SetUp() override { RecorderState = {}; }

    void setFormat(int32_t rate, int16_t channels, int16_t resolution) {
        RecorderState.Rate = rate;
        RecorderState.Channels = channels;
        RecorderState.Resolution = resolution;
    }

    ScriptedDialogs boxes;
    // Constructing the device installs it as modWave's command sender, and destroying it removes
    // it again, so every command sent during a test reaches this script.
    ScriptedDevice device;
};

TEST_F(DeviceControl, SetCommandCarriesTheWholeFormat) {
    struct Case {
        int32_t rate;
        int16_t channels;
        int16_t resolution;
        std::string command;
    };
    // Alignment is channels times bits divided by 8, rounded half to even. For example 12 bits
    // gives 1.5, which becomes 2; 20 bits gives 2.5, which becomes 2; 4 bits gives 0.5, which
    // becomes 0. Bytes per second is the rate times the alignment: 8000 × 2 = 16000, and 22050 ×
    // -2 = -44100.
    const Case cases[] = {
        {44100, 2, 16,
         "set capture alignment 4 bitspersample 16 samplespersec 44100 channels 2 bytespersec "
         "176400"},
        {11025, 1, 8,
         "set capture alignment 1 bitspersample 8 samplespersec 11025 channels 1 bytespersec "
         "11025"},
        {8000, 1, 12,
         "set capture alignment 2 bitspersample 12 samplespersec 8000 channels 1 bytespersec "
         "16000"},
        {8000, 1, 20,
         "set capture alignment 2 bitspersample 20 samplespersec 8000 channels 1 bytespersec "
         "16000"},
        {6000, 1, 4,
         "set capture alignment 0 bitspersample 4 samplespersec 6000 channels 1 bytespersec 0"},
        {22050, 2, -8,
         "set capture alignment -2 bitspersample -8 samplespersec 22050 channels 2 bytespersec "
         "-44100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        device.sent.clear();
        setFormat(c.rate, c.channels, c.resolution);
        modWave::ConfigureCaptureFormat();
        // Only the first two commands are compared; the third, the input choice, is checked in the
        // next test.
        ASSERT_GE(device.sent.size(), 2u);
        EXPECT_EQ(std::vector<Sent>(device.sent.begin(), device.sent.begin() + 2),
                  (std::vector<Sent>{{"seek capture to start", 260}, {c.command, 260}}));
    }
    // No format here raises a box, not even a negative one or an odd bit count, because the device
    // accepts every command.
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// The program's name comes from the sound server: whatever it holds travels
// inside its quoted word, and the binary goes with it.
TEST_F(DeviceControl, WhatIsRecordedIsTheLastCommandOfTheFormat) {
    struct Case {
        bool defaultInput;
        QString name, binary;
        std::string command;
        bool call = false;
    };
    // The input word follows from the state. A program name or binary wins over call, call wins
    // over default, and default wins over monitor. An empty name is filled with the binary, and an
    // empty binary drops the binary part. Backslashes, quotes, tabs and newlines are written with
    // backslash escapes, so text like channels 1 stays inside the quoted name.
    const Case cases[] = {
        {false, "", "", "set capture input monitor"},
        {true, "", "", "set capture input default"},
        {false, "", "", "set capture input call", true},
        // A program chosen after the call is recorded alone.
        {false, "Alpha", "pacat", "set capture input program \"Alpha\" binary \"pacat\"", true},
        {true, "Alpha", "pacat", "set capture input program \"Alpha\" binary \"pacat\""},
        {false, "", "firefox-esr",
         "set capture input program \"firefox-esr\" binary \"firefox-esr\""},
        {false, "Alpha", "", "set capture input program \"Alpha\""},
        {false, "x\" channels 1 \"", "evil",
         R"(set capture input program "x\" channels 1 \"" binary "evil")"},
        {false, "a\\b\tc\nd", "c\"d", R"(set capture input program "a\\b\tc\nd" binary "c\"d")"},
    };
    setFormat(44100, 2, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        device.sent.clear();
        RecorderState.RecordDefaultInput = c.defaultInput;
        RecorderState.RecordProgramName = c.name;
        RecorderState.RecordProgramBinary = c.binary;
        RecorderState.RecordCall = c.call;
        modWave::ConfigureCaptureFormat();
        // Exactly three commands go out: seek, set format and input.
        ASSERT_EQ(device.sent.size(), 3u);
        EXPECT_EQ(device.sent.back().command, c.command);
        EXPECT_EQ(device.sent.back().capacity, 260);
    }
}

TEST_F(DeviceControl, ProgramListAndActivityAreReadWithoutBoxes) {
    device.script("status capture programs",
                  {{0, "Alpha\tpacat\taudio-x\nWeb Browser\tfirefox\t\nRadio\\t\\\\\tpaplay\t"}});
    EXPECT_EQ(modWave::CapturePrograms(),
              (QList<modWave::CaptureProgram>{{"Alpha", "pacat", "audio-x"},
                                              {"Web Browser", "firefox", ""},
                                              {"Radio\t\\", "paplay", ""}}));
    // Stream and quit counts are read only while the input is program; with monitor, streams reads
    // -1.
    device.script("status capture input", {{0, "program"}});
    device.script("status capture mode", {{0, "recording"}});
    device.script("status capture input streams", {{0, "2"}});
    device.script("status capture input quits", {{0, "1"}});
    modWave::ProgramActivity activity = modWave::QueryProgramActivity();
    EXPECT_EQ(activity.streams, 2);
    EXPECT_EQ(activity.quits, 1);
    device.script("status capture input", {{0, "monitor"}});
    EXPECT_EQ(modWave::QueryProgramActivity().streams, -1);
    // A refused program list that leaves the reply area untouched gives an empty list and no box.
    device.otherwise = {263, std::nullopt};
    device.script("status capture programs", {{263, std::nullopt}});
    EXPECT_TRUE(modWave::CapturePrograms().isEmpty());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// Every case overflows. 2 × 20000 = 40000 exceeds 32767. INT_MAX × 4 exceeds the 32-bit range.
// -1073741825 × 2 = -2147483650 falls below INT_MIN.
TEST_F(DeviceControl, FormatOverflowSendsNothing) {
    struct Case {
        int32_t rate;
        int16_t channels;
        int16_t resolution;
    };
    // A 16-bit product, then a 32-bit bytes per second that do not fit.
    for (const Case& c : {Case{44100, 2, 20000}, Case{INT_MAX, 2, 16}, Case{-1073741825, 1, 16}}) {
        SCOPED_TRACE(c.rate);
        setFormat(c.rate, c.channels, c.resolution);
        try {
            modWave::ConfigureCaptureFormat();
            ADD_FAILURE() << "no failure";
        } catch (const RuntimeFailure& failure) {
            EXPECT_EQ(QString::fromStdString(failure.what()), failures::overflow());
        }
    }
    // The overflow is found before any command goes out, not even the seek.
    EXPECT_TRUE(device.sent.empty());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// Each procedure's commands with their reply capacities, in their order (what the
// program sends of its own after them is checked by its effect on the device),
// and what each shows when the device refuses everything: its own boxes, in
// order, and it still sends the rest.
TEST_F(DeviceControl, CommandsCapacitiesAndFailureBoxes) {
    // A capacity of 0 in the expected list means the command passes no reply area, since the
    // device records 0 whenever the area is null.
    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<Sent> sent;
        QStringList failureBoxes;
        // Only configure uses this field: its input choice follows the two listed commands.
        size_t ownAfter = 0; // commands of the program's own after these
    };
    const Case cases[] = {
        {"open",
         modWave::OpenCaptureDevice,
         {{"close all", 260}, {"open new type waveaudio alias capture", 260}},
         {"Closing all MCI operations failed!", "Opening new wave failed!"}},
        {"configure",
         [this] {
             setFormat(44100, 2, 16);
             modWave::ConfigureCaptureFormat();
         },
         {{"seek capture to start", 260},
          {"set capture alignment 4 bitspersample 16 samplespersec 44100 channels 2 bytespersec "
           "176400",
           260}},
         {"Starting recording failed!", "Settings for recording not consistent",
          "Choosing what to record failed!"},
         1},
        {"stop", modWave::StopCapture, {{"stop capture", 0}}, {"Stopping recording failed!"}},
        {"mode",
         modWave::QueryCaptureMode,
         {{"status capture mode", 255}},
         {"Failure getting wave status..."}},
        {"close", modWave::CloseCapture, {{"close capture", 0}}, {"Closing MCI failed!"}},
        {"play from 0",
         [] { modWave::PlayCaptureFrom(0); },
         {{"set capture time format ms", 0}, {"play capture from 0", 0}},
         {"Setting format in milliseconds failed!", "Playing from indicated position failed!",
          "Play from position doesn't work...."}},
        {"play from 5000",
         [] { modWave::PlayCaptureFrom(5000); },
         {{"set capture time format ms", 0}, {"play capture from 5000", 0}},
         {"Setting format in milliseconds failed!", "Playing from indicated position failed!",
          "Play from position doesn't work...."}},
    };
    for (const bool failing : {false, true}) {
        // The failing pass answers every command with a nonzero code and leaves the area
        // untouched; the other pass answers 0.
        device.otherwise = {failing ? 263 : 0, std::nullopt};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (failing ? ", failing" : ""));
            device.sent.clear();
            boxes.clear();
            c.run();
            ASSERT_EQ(device.sent.size(), c.sent.size() + c.ownAfter);
            EXPECT_EQ(std::vector<Sent>(device.sent.begin(), device.sent.begin() + c.sent.size()),
                      c.sent);
            // The configure case shows one box for each of its three commands, the input choice
            // included.
            EXPECT_EQ(boxes.messageTexts(), failing ? c.failureBoxes : QStringList());
            // Every failure box is plain: no icon, only Ok, and the application's title.
            for (const auto& box : boxes.shown) {
                EXPECT_EQ(box.icon, Dialogs::Icon::None);
                EXPECT_EQ(box.buttons, Dialogs::Buttons::Ok);
                EXPECT_EQ(box.title, applicationTitle());
            }
        }
    }
}

TEST_F(DeviceControl, FailedStartSaysWhyInTheDevicesWords) {
    struct Case {
        const char* name;
        int recordCode;
        int faultCode;
        const char* fault; // null: the area is left alone
        bool started;
        QStringList boxTexts;
    };
    // A nonzero record code makes StartCapture query the fault and show the device's own text
    // after a line break. If that query is refused too and leaves the area alone, the generic
    // restart text is shown instead.
    const Case cases[] = {
        {"started", 0, 0, nullptr, true, {}},
        {"no server",
         328,
         0,
         "No sound server or no input is available for recording or playing.",
         false,
         {"Recording not possible.\r\nNo sound server or no input is available for recording or "
          "playing."}},
        {"a device without a reason",
         263,
         263,
         nullptr,
         false,
         {"Recording not possible, please restart your computer..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both scripts are replaced in each pass, since script overwrites the queue for a command.
        device.script("record capture", {{c.recordCode, std::nullopt}});
        device.script(
            "status capture fault",
            {{c.faultCode, c.fault ? std::optional<std::string>(c.fault) : std::nullopt}});
        device.sent.clear();
        boxes.clear();
        EXPECT_EQ(modWave::StartCapture(), c.started);
        // An empty sent list compares as a default Sent, so the check fails there instead of
        // reading past the end.
        EXPECT_EQ(device.sent.empty() ? Sent{} : device.sent.front(),
                  (Sent{"record capture", 260}));
        EXPECT_EQ(boxes.messageTexts(), c.boxTexts);
    }
}

TEST_F(DeviceControl, ModeInProperCase) {
    struct Case {
        int code;
        const char* reply; // null: the area is left alone
        QString mode;
    };
    // The words the device answers with.
    const Case cases[] = {
        {0, "stopped", "Stopped"},
        {0, "recording", "Recording"},
        {0, "playing", "Playing"},
        // A refused query that leaves the area alone leaves the mode blank.
        {263, nullptr, QString(255, u' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.toStdString());
        boxes.clear();
        device.script("status capture mode",
                      {{c.code, c.reply ? std::optional<std::string>(c.reply) : std::nullopt}});
        modWave::QueryCaptureMode();
        EXPECT_EQ(RecorderState.CaptureMode, c.mode);
        EXPECT_EQ(boxes.messageTexts(),
                  c.code ? QStringList{"Failure getting wave status..."} : QStringList());
    }
}

// Adds scripting of the device's answers for the statistics queries.
class Statistics : public DeviceControl {
protected:
    void scriptDevice(std::string ms, std::string bytes, std::string channels, std::string bits,
                      std::string rate) {
        // The length is asked twice, first after the time format is switched to ms and then after
        // it is switched to bytes, so the script answers ms and then bytes.
        device.script("status capture length", {{0, ms}, {0, bytes}});
        device.script("status capture channels", {{0, channels}});
        device.script("status capture bitspersample", {{0, bits}});
        device.script("status capture samplespersec", {{0, rate}});
    }
};

TEST_F(Statistics, TextForTheDevicesAnswers) {
    struct Case {
        std::string ms, bytes, channels, bits, rate;
        QString text;
    };
    // The ms value is divided by 1000 with no trailing zeros, so 1500 gives 1.5 and 7 gives 0.007.
    // A positive number is preceded by a space and a negative one by its minus, which gives two
    // spaces before 12.345 and one before -0.25. The bytes are read as a number, so -1.50 shows as
    // -1.5. One channel is Mono, two are Stereo, and four get no label.
    const Case cases[] = {
        {"12345", "2177658", "2", "16", "44100",
         "Length recording  12.345 s ( 2177658 bytes)\r\n"
         "Stereo -  16 bits -  44100 samples per second \r\n\r\n"},
        {"0", "0", "1", "8", "11025",
         "Length recording  0 s ( 0 bytes)\r\nMono -  8 bits -  11025 samples per second \r\n\r\n"},
        {"60000", "10584000", "4", "16", "44100",
         "Length recording  60 s ( 10584000 bytes)\r\n 16 bits -  44100 samples per second "
         "\r\n\r\n"},
        {"1500", "16538", "1", "8", "11025",
         "Length recording  1.5 s ( 16538 bytes)\r\nMono -  8 bits -  11025 samples per second "
         "\r\n\r\n"},
        {"7", "56", "1", "8", "8000",
         "Length recording  0.007 s ( 56 bytes)\r\nMono -  8 bits -  8000 samples per second "
         "\r\n\r\n"},
        {"2147483647", "5000000000", "2", "16", "44100",
         "Length recording  2147483.647 s ( 5000000000 bytes)\r\n"
         "Stereo -  16 bits -  44100 samples per second \r\n\r\n"},
        {"-250", "-1.50", "2", "16", "44100",
         "Length recording -0.25 s (-1.5 bytes)\r\n"
         "Stereo -  16 bits -  44100 samples per second \r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        device.sent.clear();
        scriptDevice(c.ms, c.bytes, c.channels, c.bits, c.rate);
        modWave::BuildStatistics();
        EXPECT_EQ(RecorderState.StatisticsText, c.text);
        // All seven queries go out in this order, and the two time format commands pass no area.
        EXPECT_EQ(device.sent, (std::vector<Sent>{{"set capture time format ms", 0},
                                                  {"status capture length", 255},
                                                  {"set capture time format bytes", 0},
                                                  {"status capture length", 255},
                                                  {"status capture channels", 255},
                                                  {"status capture bitspersample", 255},
                                                  {"status capture samplespersec", 255}}));
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// A reply that is no number ends the procedure there, for the caller's guard;
// the text keeps what was built so far.
TEST_F(Statistics, ReplyThatIsNoNumberEndsTheProcedure) {
    struct Case {
        int badQuery; // 1: length in ms ... 5: sample rate
        QString text;
    };
    const Case cases[] = {
        {1, "earlier text"},
        {2, "Length recording  12.345 s"},
        {3, "Length recording  12.345 s ( 2177658 bytes)\r\n"},
        {4, "Length recording  12.345 s ( 2177658 bytes)\r\nStereo - "},
        {5, "Length recording  12.345 s ( 2177658 bytes)\r\nStereo -  16 bits - "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.badQuery);
        // Only the query numbered badQuery answers x1; all the others answer their good value.
        const auto reply = [&](int query, std::string good) {
            return query == c.badQuery ? "x1" : good;
        };
        scriptDevice(reply(1, "12345"), reply(2, "2177658"), reply(3, "2"), reply(4, "16"),
                     reply(5, "44100"));
        // Text that is kept shows the failure came before anything was built, as in the first
        // case. Any other text shows the procedure started afresh once the length in ms was read.
        RecorderState.StatisticsText = "earlier text";
        device.sent.clear();
        try {
            modWave::BuildStatistics();
            ADD_FAILURE() << "no failure";
        } catch (const RuntimeFailure& failure) {
            EXPECT_EQ(QString::fromStdString(failure.what()), failures::typeMismatch());
        }
        EXPECT_EQ(RecorderState.StatisticsText, c.text);
        // The count is the queries up to the bad one, plus one time format command each for ms and
        // bytes. For example, bad channels (3) gives set ms, length, set bytes, length, channels =
        // 5.
        EXPECT_EQ(device.sent.size(), size_t(c.badQuery + 1 + (c.badQuery > 1 ? 1 : 0)));
    }
}

TEST_F(Statistics, RefusedLengthWithoutNumberShowsNoBox) {
    // Only the set ms command shows a box. The refused length query with an empty reply shows
    // none, and it throws because no number can be read.
    device.otherwise = {263, std::nullopt};
    device.script("status capture length", {{263, ""}});
    RecorderState.StatisticsText = "earlier text";
    EXPECT_THROW(modWave::BuildStatistics(), RuntimeFailure);
    EXPECT_EQ(boxes.messageTexts(), QStringList{"Setting time format in milliseconds failed!"});
    EXPECT_EQ(RecorderState.StatisticsText, "earlier text");
}

// Every query refused, the area left as the last good reply left it.
TEST_F(Statistics, RefusedQueriesReadWhatTheAreaHolds) {
    // The set commands pass no area, so each refused query reads what the last good reply left,
    // 12345. The bytes read 12345, channels 12345 gets no Mono or Stereo label, and bits read
    // 12345.
    device.script("status capture length", {{0, "12345"}, {263, std::nullopt}});
    device.script("set capture time format bytes", {{263, std::nullopt}});
    device.script("status capture channels", {{263, std::nullopt}});
    device.script("status capture bitspersample", {{263, std::nullopt}});
    device.script("status capture samplespersec", {{0, "8000"}});
    modWave::BuildStatistics();
    EXPECT_EQ(RecorderState.StatisticsText,
              "Length recording  12.345 s ( 12345 bytes)\r\n 12345 bits -  8000 samples per "
              "second \r\n\r\n");
    EXPECT_EQ(boxes.messageTexts(),
              (QStringList{"Setting time format in bytes failed!",
                           "Finding length recording in bytes failed!",
                           "Finding number of channels failed!", "Finding resolution failed!"}));
}

TEST_F(DeviceControl, PositionAndItsFailures) {
    struct Case {
        ScriptedDevice::Answer answer;
        std::optional<int32_t> position; // nothing: the procedure fails
        QStringList boxes;
    };
    const QStringList both{"Finding position failed!", "Error in position"};
    // A refused query that still leaves "0" returns 0 with both boxes. An untouched or empty area
    // throws. 3000000000 answered with code 0 exceeds the int32 range and throws without a box.
    const Case cases[] = {
        {{0, "12500"}, 12500, {}},       {{0, "0"}, 0, {}},
        {{263, "0"}, 0, both},           {{263, std::nullopt}, std::nullopt, both},
        {{263, ""}, std::nullopt, both}, {{0, "3000000000"}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        // A case that is expected to fail is traced as -1.
        SCOPED_TRACE(c.position.value_or(-1));
        boxes.clear();
        device.script("status capture position", {c.answer});
        if (c.position)
            EXPECT_EQ(modWave::CapturePosition(), *c.position);
        else
            EXPECT_THROW(modWave::CapturePosition(), RuntimeFailure);
        EXPECT_EQ(boxes.messageTexts(), c.boxes);
    }
}

} // namespace
