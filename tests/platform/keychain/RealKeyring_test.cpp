// The desktop keyring for real: run by run_with_keyring.sh inside a private
// D-Bus session with an unlocked gnome-keyring (MORVANE_REAL_KEYRING=1);
// skipped anywhere else.
#include <gtest/gtest.h>

#include <QUuid>

#include "platform/keychain/SecretStore.h"

using namespace morvane::keychain;

TEST(RealKeyring, KeysRoundTripThroughTheSecretService) {
    if (qEnvironmentVariable("MORVANE_REAL_KEYRING") != QLatin1String("1"))
        GTEST_SKIP() << "needs a private Secret Service (run_with_keyring.sh)";
    KeyringSecretStore store(QStringLiteral("MorvaneTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString item = QString::fromLatin1(kOpenAIKeyItem);
    EXPECT_EQ(store.read(item).status, SecretRead::NotFound);
    QString error;
    ASSERT_TRUE(store.write(item, QStringLiteral("sk-real-keyring-1"), &error)) << error.toStdString();
    ASSERT_TRUE(store.write(item, QStringLiteral("sk-real-keyring-2"), &error)) << error.toStdString();  // replaced, not doubled
    const SecretRead read = store.read(item);
    ASSERT_TRUE(read.found()) << read.error.toStdString();
    EXPECT_EQ(read.value, QStringLiteral("sk-real-keyring-2"));
    EXPECT_TRUE(store.remove(item, &error)) << error.toStdString();
    EXPECT_EQ(store.read(item).status, SecretRead::NotFound);
    EXPECT_TRUE(store.remove(item, &error));  // removing what is gone succeeds
}
