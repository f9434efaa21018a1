#pragma once

#include "ScriptedDialogs.h"
#include "app/RecorderState.h"
#include "settings/SettingsStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{' << texts.join(QStringLiteral("\", \"")).toStdString() << '}';
}

// A store in a temporary folder, scripted dialogs and a zeroed RecorderState.
class StoreFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        setSettingsFilePath(storePath());
        RecorderState = RecorderStateRecord{};
    }
    void TearDown() override { setSettingsFilePath(QString()); }

    QString storePath() const { return m_dir.filePath(QStringLiteral("Tarnwell/Tarnwell.ini")); }

    // Points the store below a regular file, where nothing can be created.
    void makeStoreUnwritable() {
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        setSettingsFilePath(blocker.fileName() + QStringLiteral("/Tarnwell.ini"));
    }

    // What a reader parsing the file on disk finds for a key; "<absent>" when it was
    // never written. Reading a copy keeps the process's cache of the store out of it.
    QString stored(const QString& key) {
        const QString copy = m_dir.filePath(QStringLiteral("copy-%1.ini").arg(++m_copies));
        if (!QFile::copy(storePath(), copy))
            return QStringLiteral("<no file>");
        setSettingsFilePath(copy);
        const QString text = ReadSetting(key, QStringLiteral("<absent>"));
        setSettingsFilePath(storePath());
        return text;
    }

    QStringList storedFive() {
        return {stored(QStringLiteral("Rate")), stored(QStringLiteral("Channels")),
                stored(QStringLiteral("Resolution")), stored(QStringLiteral("WaveFileName")),
                stored(QStringLiteral("WaveAutomaticSave"))};
    }

    ScriptedDialogs m_dialogs;

private:
    QTemporaryDir m_dir;
    int m_copies = 0;
};
