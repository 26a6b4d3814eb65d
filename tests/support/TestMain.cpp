// Common main for every test executable: a headless QApplication (offscreen
// platform) and private XDG folders so no test touches the user's settings,
// caches or data.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

#include "support/Fixtures.h"

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    home.setAutoRemove(true);
    const QByteArray h = home.path().toUtf8();
    setenv("XDG_CONFIG_HOME", (h + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/cache").constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/data").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (h + "/run").constData(), 1);
    setenv("MORVANE_TEST", "1", 1);
    // Tests and the code under test find the trees through these.
    setenv("MORVANE_SOURCE_DIR", morvane::test::sourceDir().toLocal8Bit().constData(), 0);
    setenv("MORVANE_BUILD_DIR", morvane::test::buildDir().toLocal8Bit().constData(), 0);
    QApplication app(argc, argv);
    QApplication::setOrganizationName("MorvaneTests");
    QApplication::setApplicationName("morvane-tests");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
