// The desktop keyring for real: run by run_with_keyring.sh inside a private
// D-Bus session with an unlocked gnome-keyring (MORVANE_REAL_KEYRING=1);
// skipped anywhere else.
#include <gtest/gtest.h>

#include <QUuid>

#include "platform/keychain/SecretStore.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace morvane::keychain;

namespace {
bool haveRealKeyring() { return qEnvironmentVariable("MORVANE_REAL_KEYRING") == QLatin1String("1"); }
QString scratchService() { return QStringLiteral("MorvaneTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces); }
}  // namespace

TEST(RealKeyring, KeysRoundTripThroughTheSecretService) {
    if (!haveRealKeyring()) GTEST_SKIP() << "needs a private Secret Service (run_with_keyring.sh)";
    KeyringSecretStore store(scratchService());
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

// The application's users of the keyring (the AI services, the agent's
// settings, the YouTube sign-in, the tools) each read and write from
// threads of their own, at once. Every thread writes its own item round
// after round and reads each value back; all of them also read one item
// that nobody writes meanwhile. Several store objects take part, as a
// second store made by mistake would: the keyring must stay one resource.
TEST(RealKeyring, ManyThreadsReadAndWriteAtOnceAndReadBackEveryValue) {
    if (!haveRealKeyring()) GTEST_SKIP() << "needs a private Secret Service (run_with_keyring.sh)";
    constexpr int kStores = 4;
    constexpr int kThreadsPerStore = 3;
    constexpr int kRounds = 30;  // per thread: 12 threads, 360 rounds in all
    const QString service = scratchService();
    std::vector<std::shared_ptr<KeyringSecretStore>> stores;
    for (int s = 0; s < kStores; ++s) stores.push_back(std::make_shared<KeyringSecretStore>(service));
    const QString shared = QStringLiteral("MorvaneSharedItem");
    ASSERT_TRUE(stores[0]->write(shared, QStringLiteral("tok-shared")));

    std::atomic<int> roundsDone{0}, wrongReads{0}, failedCalls{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < kStores; ++s)
        for (int t = 0; t < kThreadsPerStore; ++t)
            threads.emplace_back([&, store = stores[s], s, t] {
                const QString item = QStringLiteral("MorvaneItem-%1-%2").arg(s).arg(t);
                for (int r = 0; r < kRounds; ++r) {
                    const QString value = QStringLiteral("sk-%1-%2-%3").arg(s).arg(t).arg(r);
                    QString error;
                    if (!store->write(item, value, &error)) {
                        ++failedCalls;
                        ADD_FAILURE() << error.toStdString();
                        continue;
                    }
                    const SecretRead back = store->read(item);
                    if (!back.found() || back.value != value) ++wrongReads;
                    const SecretRead common = store->read(shared);
                    if (!common.found() || common.value != QLatin1String("tok-shared")) ++wrongReads;
                    ++roundsDone;
                }
                if (!store->remove(item)) ++failedCalls;
                if (store->read(item).status != SecretRead::NotFound) ++wrongReads;
            });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(roundsDone.load(), kStores * kThreadsPerStore * kRounds);
    EXPECT_EQ(wrongReads.load(), 0);
    EXPECT_EQ(failedCalls.load(), 0);
    EXPECT_TRUE(stores[0]->remove(shared));
    std::printf("keyring: %d threads over %d stores, %d rounds (write, read back, shared read) every value read back\n",
                kStores * kThreadsPerStore, kStores, roundsDone.load());
}
