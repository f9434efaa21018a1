/*
 * Installs the build's echotrap component once into a temporary prefix and checks the tree it
 * leaves. The checks cover the executable and its side files in their own folder, a relative link
 * on the command path, and the hicolor icons. They also run the desktop entry and metainfo through
 * their validators, check that these two files name what was installed, have a probe find the skin
 * and cursor through links, and start the installed command until it is terminated. run() starts
 * every outside tool and collects its output. All tests share s_prefix, which SetUpTestSuite fills
 * before any of them runs.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace {

// These build-time paths are joined under the prefix by installed(), so they are taken relative to
// it.
const QString appId = QStringLiteral(ECHOTRAP_APP_ID);
const QString programDir = QStringLiteral(ECHOTRAP_PROGRAMDIR);
const QString binDir = QStringLiteral(ECHOTRAP_BINDIR);
const QString dataDir = QStringLiteral(ECHOTRAP_DATADIR);

// An exitCode of -1 means the process timed out, crashed or never started; errors then holds the
// reason and output stays empty.
struct Result {
    int exitCode = -1;
    QString output; // standard output
    QString errors; // standard error
    std::string all() const { return (output + errors).toStdString(); }
};

Result run(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // Waits up to 120 s; a crash counts as failure even if an exit code exists, and nothing the
    // process printed is read in that case.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {-1, {}, program + QStringLiteral(" did not finish: ") + process.errorString()};
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Key=value lines of the [Desktop Entry] group.
QString desktopValue(const QString& path, const QString& key) {
    // Scans every line, not only the [Desktop Entry] group, and returns the first match. Appending
    // '=' to the key keeps "Icon" from matching a longer key such as "IconName". For a line
    // "Exec=echotrap %U" the result is "echotrap %U".
    const QStringList lines = QString::fromUtf8(contents(path)).split(QLatin1Char('\n'));
    for (const QString& line : lines)
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    return {};
}

QString tool(const QString& name, const char* package) {
    const QString path = QStandardPaths::findExecutable(name);
    // ADD_FAILURE records a failure without stopping the test; the empty path it returns makes the
    // caller leave early.
    if (path.isEmpty())
        ADD_FAILURE() << name.toStdString() << " is missing; scripts/deps.sh --test installs "
                      << package;
    return path;
}

// One trial install per test program, into a temporary prefix.
class InstallTest : public testing::Test {
protected:
    // cmake --install with --component echotrap copies only that component's files, into a fresh
    // temporary folder.
    static void SetUpTestSuite() {
        s_prefix = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_prefix->isValid());
        const Result install = run(QStringLiteral(ECHOTRAP_CMAKE),
                                   {QStringLiteral("--install"), QStringLiteral(ECHOTRAP_BUILD_DIR),
                                    QStringLiteral("--component"), QStringLiteral("echotrap"),
                                    QStringLiteral("--prefix"), s_prefix->path()});
        ASSERT_EQ(install.exitCode, 0) << install.all();
    }
    static void TearDownTestSuite() { s_prefix.reset(); }

    // Maps a path relative to the prefix onto the trial install.
    static QString installed(const QString& path) { return s_prefix->filePath(path); }
    static QString desktopFile() {
        return installed(dataDir + QStringLiteral("/applications/") + appId +
                         QStringLiteral(".desktop"));
    }
    static QString metainfoFile() {
        return installed(dataDir + QStringLiteral("/metainfo/") + appId +
                         QStringLiteral(".metainfo.xml"));
    }

    // Shared by every test in the suite; defined out of class below.
    static std::unique_ptr<QTemporaryDir> s_prefix;
};

std::unique_ptr<QTemporaryDir> InstallTest::s_prefix;

TEST_F(InstallTest, PutsTheProgramWithItsFilesInAFolderOfItsOwnAndALinkOnThePath) {
    const QFileInfo program(installed(programDir + QStringLiteral("/echotrap")));
    // Must be the real file, not a link, so that the entry on the command path is the only link.
    EXPECT_TRUE(program.isFile() && program.isExecutable() && !program.isSymLink());

    const QString resources = QStringLiteral(ECHOTRAP_RESOURCES);
    // Each pair names a file beside the program and its source under the resources folder; the
    // bytes must be equal.
    const struct {
        const char* beside;
        const char* source;
    } sideFiles[] = {{"HAND-M.CUR", "cursors/HAND-M.CUR"}, {"x/o.cjs", "skin/x/o.cjs"}};
    for (const auto& file : sideFiles) {
        const QString path = installed(programDir + QLatin1Char('/') + QLatin1String(file.beside));
        EXPECT_TRUE(QFileInfo(path).isFile()) << file.beside;
        EXPECT_EQ(contents(path), contents(resources + QLatin1Char('/') + file.source))
            << file.beside;
    }

    const std::filesystem::path command =
        installed(binDir + QStringLiteral("/echotrap")).toStdString();
    // A relative target still resolves after the prefix is moved, as the temporary prefix here is;
    // canonical() follows it to the program itself.
    ASSERT_TRUE(std::filesystem::is_symlink(command));
    EXPECT_TRUE(std::filesystem::read_symlink(command).is_relative())
        << std::filesystem::read_symlink(command);
    EXPECT_EQ(std::filesystem::canonical(command).string(),
              program.canonicalFilePath().toStdString());
}

TEST_F(InstallTest, InstallsTheIconInEveryHicolorSize) {
    // QImageReader reads format and size from the file header, so a misnamed or wrongly scaled
    // picture fails.
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString path = installed(
            QStringLiteral("%1/icons/hicolor/%2x%2/apps/echotrap.png").arg(dataDir).arg(size));
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), "png") << path.toStdString();
        EXPECT_EQ(reader.size(), QSize(size, size)) << path.toStdString();
    }
}

TEST_F(InstallTest, DesktopEntryPassesDesktopFileValidate) {
    const QString validate = tool(QStringLiteral("desktop-file-validate"), "desktop-file-utils");
    if (validate.isEmpty())
        return;
    const Result result = run(validate, {desktopFile()});
    EXPECT_EQ(result.exitCode, 0) << result.all();
    // Any output at all fails the test, since the validator prints warnings even when it exits
    // with 0.
    EXPECT_EQ((result.output + result.errors).trimmed(), QString()) << "warnings count too";
}

TEST_F(InstallTest, MetainfoPassesAppstreamValidation) {
    const QString appstreamcli = tool(QStringLiteral("appstreamcli"), "appstream");
    if (appstreamcli.isEmpty())
        return;
    // The file alone, then the installed tree, where its desktop entry must be found.
    const QStringList runs[] = {
        {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfoFile()},
        {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), s_prefix->path()}};
    for (const QStringList& arguments : runs) {
        const Result result = run(appstreamcli, arguments);
        EXPECT_EQ(result.exitCode, 0) << result.all();
        // MultilineOption lets ^ match at each line start, so any line starting "E:" or "W:" (an
        // error or warning) fails.
        EXPECT_FALSE(result.output.contains(
            QRegularExpression(QStringLiteral("^[EW]:"), QRegularExpression::MultilineOption)))
            << result.all();
    }
}

// The desktop entry, the metainfo and the installed files must name one another.
TEST_F(InstallTest, DesktopEntryAndMetainfoNameWhatIsInstalled) {
    // Only the first space-separated word of Exec, e.g. "echotrap" of "echotrap %U", is looked up
    // under binDir.
    const QString exec = desktopValue(desktopFile(), QStringLiteral("Exec"));
    EXPECT_TRUE(
        QFileInfo(installed(binDir + QLatin1Char('/') + exec.section(QLatin1Char(' '), 0, 0)))
            .isExecutable())
        << exec.toStdString();
    const QString icon = desktopValue(desktopFile(), QStringLiteral("Icon"));
    // Only the 48x48 size is checked here; the icon test covers the others.
    EXPECT_TRUE(QFileInfo::exists(installed(dataDir + QStringLiteral("/icons/hicolor/48x48/apps/") +
                                            icon + QStringLiteral(".png"))))
        << icon.toStdString();
    EXPECT_EQ(desktopValue(desktopFile(), QStringLiteral("Categories")),
              QStringLiteral("AudioVideo;Audio;Recorder;"));

    QXmlStreamReader xml(contents(metainfoFile()));
    QStringList ids, launchables, binaries, screenshots;
    // Collects the text of every id, launchable, binary and image element wherever it sits in the
    // document.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == u"id")
            ids << xml.readElementText();
        else if (name == u"launchable")
            launchables << xml.readElementText();
        else if (name == u"binary")
            binaries << xml.readElementText();
        else if (name == u"image")
            screenshots << xml.readElementText();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(ids, QStringList{appId});
    EXPECT_EQ(launchables, QStringList{QFileInfo(desktopFile()).fileName()});
    // Compared against the whole Exec value, so the entry must hold the bare command with no
    // arguments.
    EXPECT_EQ(binaries, QStringList{exec});
    // Each screenshot named is one of the pictures kept in the repository.
    ASSERT_FALSE(screenshots.isEmpty());
    // Only the last path segment of each screenshot URL is matched against the repository's
    // pictures.
    for (const QString& url : screenshots)
        EXPECT_TRUE(QFileInfo::exists(QStringLiteral(ECHOTRAP_SOURCE_DIR "/docs/screenshots/") +
                                      url.section(QLatin1Char('/'), -1)))
            << url.toStdString();
}

// The look code takes the folder of the real executable, however it was started:
// through the command on the path, or through a link to that command.
TEST_F(InstallTest, ProgramFindsItsSkinAndCursorWhenStartedThroughTheCommand) {
    const QString folder = installed(programDir);
    const QString probe = folder + QStringLiteral("/echotrap-probe");
    // The probe sits in the program folder, reached by a relative link on the command path and by
    // a second link in an unrelated folder to that link.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ECHOTRAP_PROBE), probe));
    const QString command = installed(binDir + QStringLiteral("/echotrap-probe"));
    std::filesystem::create_symlink(
        std::filesystem::relative(probe.toStdString(), installed(binDir).toStdString()),
        command.toStdString());
    QTemporaryDir elsewhere;
    const QString linkToCommand = elsewhere.filePath(QStringLiteral("probe"));
    ASSERT_TRUE(QFile::link(command, linkToCommand));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // canonicalFilePath resolves any links in the temporary path, matching what the probe reports
    // for its own folder.
    const QString expected = QStringLiteral("folder=%1\nskin=yes\nhand=yes\n")
                                 .arg(QFileInfo(folder).canonicalFilePath());
    // The same three lines must come back whether the probe is started directly, through the
    // command, or through the link to the command.
    for (const QString& start : {probe, command, linkToCommand}) {
        const Result result = run(start, {}, environment);
        EXPECT_EQ(result.exitCode, 0) << start.toStdString() << ":\n" << result.all();
        EXPECT_EQ(result.output, expected) << start.toStdString() << ":\n" << result.all();
    }
    // The tree is shared by later tests, so the probe and its command are taken out again.
    QFile::remove(command);
    QFile::remove(probe);
}

// The installed command starts the program, which keeps running until it is told to
// close. No sound server and no browser: the program reports the missing server and
// goes on.
TEST_F(InstallTest, InstalledCommandStartsTheProgram) {
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("bin")));
    const QString noBrowser = home.filePath(QStringLiteral("bin/xdg-open"));
    QFile script(noBrowser);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 0\n");
    script.close();
    // Owner read and execute only; without execute permission the shell could not run it.
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto set = [&](const char* name, const QString& value) {
        environment.insert(QLatin1String(name), value);
    };
    set("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    set("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")));
    set("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")));
    set("PULSE_SERVER", QStringLiteral("unix:") + home.filePath(QStringLiteral("no-server")));
    set("BROWSER", QStringLiteral("true"));
    set("PATH", home.filePath(QStringLiteral("bin:")) + environment.value(QStringLiteral("PATH")));

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(home.path());
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(installed(binDir + QStringLiteral("/echotrap")), {});
    ASSERT_TRUE(program.waitForStarted()) << program.errorString().toStdString();
    // Still running after 3 s is the expected outcome; finishing earlier means the program quit at
    // start-up.
    EXPECT_FALSE(program.waitForFinished(3000))
        << "ended at start-up:\n"
        << QString::fromLocal8Bit(program.readAll()).toStdString();
    // /proc/<pid>/exe names the file the kernel actually ran, proving the command link led to the
    // program in its own folder.
    EXPECT_EQ(
        QFileInfo(QStringLiteral("/proc/%1/exe").arg(program.processId())).canonicalFilePath(),
        QFileInfo(installed(programDir + QStringLiteral("/echotrap"))).canonicalFilePath());

    // terminate() sends SIGTERM; if the program has not exited within 10 s it is killed and the
    // test fails.
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
        FAIL() << "did not close on SIGTERM";
    }
    // A clean close on SIGTERM must be a normal exit with code 0.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
