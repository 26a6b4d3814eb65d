/*
 * Finds a model for the tests, asking the application's resources first and falling back to the
 * source tree.
 */
#include "support/ModelFiles.h"

#include "model/resources/AppResources.h"
#include "support/Fixtures.h"

#include <QFile>

namespace morvane::test {

QString shippedModel(const QString& fileName) {
    // Split at the last dot: "a.b.tflite" asks for "Models/a.b" with extension "tflite".
    if (auto p = AppResources::url(QStringLiteral("Models/") + fileName.section(QLatin1Char('.'), 0, -2),
                                   fileName.section(QLatin1Char('.'), -1)))
        return *p;
    const QString inTree = sourceDir() + QStringLiteral("/resources/Morvane_Morvane.bundle/Models/") + fileName;
    return QFile::exists(inTree) ? inTree : QString();
}

}  // namespace morvane::test
