#include "look/Look.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

// The icon decoded when the program was built is the icon QIcon reads from its files: the same
// sizes, and the same pixels in each.
TEST(ApplicationIcon, IsWhatQIconReadsFromItsFiles) {
    QIcon fromFiles;
    for (const char* name : {"echotrap.ico", "echotrap-16.png", "echotrap-24.png"})
        fromFiles.addFile(QStringLiteral(ECHOTRAP_RESOURCES "/icons/") + QLatin1String(name));
    ASSERT_FALSE(fromFiles.availableSizes().isEmpty());

    const auto expectSame = [&](const QIcon& icon) {
        ASSERT_EQ(icon.availableSizes(), fromFiles.availableSizes());
        for (const QSize& size : fromFiles.availableSizes())
            EXPECT_EQ(icon.pixmap(size).toImage(), fromFiles.pixmap(size).toImage())
                << size.width() << "x" << size.height();
    };
    expectSame(applicationIcon());
    // Asked again, as the settings and help windows do.
    expectSame(applicationIcon());
}
