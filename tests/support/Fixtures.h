#pragma once
// Paths and scratch folders shared by the tests.
#include <QString>

namespace morvane::test {

// The source tree root (MORVANE_SOURCE_DIR, set by ctest).
QString sourceDir();
// The build tree root (MORVANE_BUILD_DIR, set by ctest).
QString buildDir();
// A fresh, empty folder under the build tree's test scratch area. It is left
// in place after the test so failures can be examined.
QString scratchDir(const QString& name);

}  // namespace morvane::test
