// Secret stores: the memory store's contract (which every fake relies on)
// and the keyring store failing closed where no keyring can be reached.
#include <gtest/gtest.h>

#include "platform/keychain/SecretStore.h"

#include <cstdlib>

using namespace morvane::keychain;

TEST(MemorySecretStore, KeepsReplacesAndRemoves)
{
    MemorySecretStore store;
    EXPECT_EQ(store.read(kOpenAIKeyItem).status, SecretRead::NotFound);
    ASSERT_TRUE(store.write(kOpenAIKeyItem, "sk-1"));
    ASSERT_TRUE(store.write(kOpenAIKeyItem, "sk-2"));
    EXPECT_EQ(store.read(kOpenAIKeyItem).value, "sk-2");
    EXPECT_EQ(store.read(kAnthropicKeyItem).status, SecretRead::NotFound) << "items are apart";
    EXPECT_TRUE(store.remove(kOpenAIKeyItem));
    EXPECT_TRUE(store.remove(kOpenAIKeyItem)) << "removing what is gone succeeds";
    EXPECT_EQ(store.valueOrEmpty(kOpenAIKeyItem), "");
}

TEST(MemorySecretStore, FailingStoreGivesNothingAndSaysSo)
{
    MemorySecretStore store;
    store.write(kHostedTokenItem, "tok");
    store.setFailing(true);
    const SecretRead r = store.read(kHostedTokenItem);
    EXPECT_EQ(r.status, SecretRead::Failed);
    EXPECT_TRUE(r.value.isEmpty());
    EXPECT_FALSE(r.error.contains("tok"));
    QString error;
    EXPECT_FALSE(store.write(kHostedTokenItem, "new", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(store.remove(kHostedTokenItem));
    store.setFailing(false);
    EXPECT_EQ(store.read(kHostedTokenItem).value, "tok") << "a failed write changed nothing";
}

TEST(KeyringSecretStore, FailsClosedWithoutASessionBus)
{
    // No D-Bus session bus: the keyring is unreachable, so nothing is read
    // or stored, and no plain-text fallback file appears.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morvane-test-bus");
    {
        KeyringSecretStore store;
        QString error;
        EXPECT_FALSE(store.write(kOpenAIKeyItem, "sk-secret", &error));
        EXPECT_FALSE(error.contains("sk-secret"));
        const SecretRead r = store.read(kOpenAIKeyItem);
        EXPECT_EQ(r.status, SecretRead::Failed);
        EXPECT_TRUE(r.value.isEmpty());
        EXPECT_EQ(store.valueOrEmpty(kOpenAIKeyItem), "");
    }
    if (saved.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}
