#include "look/Look.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

// The icon decoded once is the icon QIcon reads from the same files: the same sizes, and the same
// pixels in each.
TEST(ApplicationIcon, IsWhatQIconReadsFromItsFiles) {
    QIcon fromFiles;
    for (const QString& path : applicationIconFiles())
        fromFiles.addFile(path);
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
