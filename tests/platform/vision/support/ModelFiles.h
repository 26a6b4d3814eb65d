#pragma once
// Where the tests find the shipped segmentation models (scripts/setup.sh
// installs them into the resource bundle; they are not committed).

#include <QString>

#include <gtest/gtest.h>

namespace morvane::test {

// The path of a shipped model file, or empty when it is not installed.
QString shippedModel(const QString& fileName);

}  // namespace morvane::test

// Skips the test when the model is absent on a developer machine; under CI
// (CI set), where setup always installs it, its absence is a failure.
#define MORVANE_REQUIRE_MODEL(path, file)                                                                 \
    const QString path = ::morvane::test::shippedModel(QString::fromUtf8(file));                         \
    if (path.isEmpty()) {                                                                                \
        if (!qEnvironmentVariableIsEmpty("CI")) FAIL() << (file) << " is not installed; scripts/setup.sh installs it"; \
        GTEST_SKIP() << (file) << " is not installed; run scripts/install-models.sh to fetch it";        \
    }
