#include "support/Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QUuid>
#include <cstdlib>

namespace morvane::test {

static QString envOr(const char* name, const QString& fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? QString::fromLocal8Bit(v) : fallback;
}

QString sourceDir() { return envOr("MORVANE_SOURCE_DIR", QStringLiteral(MORVANE_SOURCE_DIR_DEFAULT)); }
QString buildDir() { return envOr("MORVANE_BUILD_DIR", QStringLiteral(MORVANE_BUILD_DIR_DEFAULT)); }

QString scratchDir(const QString& name) {
    QDir root(buildDir() + "/test-scratch");
    const QString sub = name + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    root.mkpath(sub);
    return root.filePath(sub);
}

bool events::spinUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace morvane::test
