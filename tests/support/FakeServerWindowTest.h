#pragma once

#include "FakeAudioBackend.h"
#include "ScriptedDialogs.h"
#include "app/Clock.h"
#include "app/RecorderState.h"
#include "platform/mci/Mci.h"
#include "settings/SettingsStore.h"
#include "windows/main/Form1.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// The main window over the fake sound server, with its settings, clock and
// current folder of the test's own, all put back afterwards.
class FakeServerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        RecorderState = {};
        setSettingsFilePath(dir.filePath("config/Tarnwell.ini"));
        mci::setAudioBackendFactory(server->factory());
        setClock([this] { return clock; });
        previousFolder = QDir::currentPath();
        QDir::setCurrent(dir.path());
        // With no Music folder there, automatic saves go home: into the test's folder.
        previousHome = qgetenv("HOME");
        qputenv("HOME", dir.path().toUtf8());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void TearDown() override {
        form.reset();
        mci::mciSendString("close all", nullptr, 0);
        setClock({});
        mci::setAudioBackendFactory({});
        if (!previousFolder.isEmpty())
            QDir::setCurrent(previousFolder);
        setSettingsFilePath({});
        QLocale::setDefault(QLocale::c());
        qputenv("HOME", previousHome);
    }

    QPushButton* button(const char* name) { return form->findChild<QPushButton*>(name); }
    void click(const char* name) { button(name)->click(); }
    void advance(int seconds) { clock = clock.addSecs(seconds); }
    // Audio reaching the device while it records, in the format of a fresh
    // start-up (11025 Hz mono 16-bit); returns the bytes delivered.
    std::vector<char> record(double seconds) {
        return server->capture(static_cast<size_t>(11025 * seconds));
    }

    QTemporaryDir dir;
    ScriptedDialogs boxes;
    std::shared_ptr<mci::FakeSoundServer> server = std::make_shared<mci::FakeSoundServer>();
    QDateTime clock{QDate(2024, 1, 5), QTime(14, 7, 9)};
    std::unique_ptr<Form1> form;
    QString previousFolder;
    QByteArray previousHome;
};
