#include "platform/keychain/SecretStore.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <future>

namespace morvane::keychain {

QString SecretStore::valueOrEmpty(const QString& item)
{
    SecretRead r = read(item);
    return r.found() ? r.value : QString();
}

// --- Keyring -----------------------------------------------------------------

namespace {
constexpr auto kKeyringTimeout = std::chrono::seconds(30);
}

// qtkeychain's jobs need an event loop on the thread that starts them; the
// store keeps one thread of its own for them so callers on any thread (the
// GUI thread included) only wait for a result.
struct KeyringSecretStore::Worker {
    QThread thread;
    QObject* context = nullptr;
    Worker()
    {
        thread.setObjectName(QStringLiteral("morvane.keyring"));
        thread.start();
        context = new QObject;
        context->moveToThread(&thread);
    }
    ~Worker()
    {
        // Once the thread has ended nothing can be using its object, so it
        // goes here: a queued delete would be dropped when the store outlives
        // the application object (a process-wide store at exit).
        thread.quit();
        thread.wait();
        delete context;
    }
};

KeyringSecretStore::KeyringSecretStore(QString service)
    : service_(std::move(service)), worker_(std::make_unique<Worker>())
{
}

KeyringSecretStore::~KeyringSecretStore() = default;

namespace {

struct JobOutcome {
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString = QStringLiteral("the keyring did not answer");
    QString text;
};

template <typename Job, typename Setup>
JobOutcome runJob(QObject* context, const QString& service, const QString& item, Setup setup)
{
    auto promise = std::make_shared<std::promise<JobOutcome>>();
    std::future<JobOutcome> future = promise->get_future();
    QMetaObject::invokeMethod(context, [promise, service, item, setup] {
        auto* job = new Job(service);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(item);
        setup(job);
        QObject::connect(job, &QKeychain::Job::finished, [promise](QKeychain::Job* j) {
            JobOutcome out;
            out.error = j->error();
            out.errorString = j->errorString();
            if (auto* rj = qobject_cast<QKeychain::ReadPasswordJob*>(j))
                out.text = rj->textData();
            promise->set_value(out);
        });
        job->start();
    });
    if (future.wait_for(kKeyringTimeout) != std::future_status::ready)
        return JobOutcome{};
    return future.get();
}

}  // namespace

SecretRead KeyringSecretStore::read(const QString& item)
{
    const JobOutcome out = runJob<QKeychain::ReadPasswordJob>(worker_->context, service_, item, [](auto*) {});
    SecretRead r;
    if (out.error == QKeychain::NoError) {
        r.status = SecretRead::Found;
        r.value = out.text;
    } else if (out.error == QKeychain::EntryNotFound) {
        r.status = SecretRead::NotFound;
    } else {
        r.status = SecretRead::Failed;
        r.error = QStringLiteral("could not read %1 from the keyring: %2").arg(item, out.errorString);
    }
    return r;
}

bool KeyringSecretStore::write(const QString& item, const QString& value, QString* error)
{
    const JobOutcome out = runJob<QKeychain::WritePasswordJob>(
        worker_->context, service_, item, [value](QKeychain::WritePasswordJob* j) { j->setTextData(value); });
    if (out.error == QKeychain::NoError)
        return true;
    if (error)
        *error = QStringLiteral("could not store %1 in the keyring: %2").arg(item, out.errorString);
    return false;
}

bool KeyringSecretStore::remove(const QString& item, QString* error)
{
    const JobOutcome out = runJob<QKeychain::DeletePasswordJob>(worker_->context, service_, item, [](auto*) {});
    if (out.error == QKeychain::NoError || out.error == QKeychain::EntryNotFound)
        return true;
    if (error)
        *error = QStringLiteral("could not remove %1 from the keyring: %2").arg(item, out.errorString);
    return false;
}

// --- Memory ------------------------------------------------------------------

SecretRead MemorySecretStore::read(const QString& item)
{
    std::lock_guard lock(mutex_);
    if (failing_)
        return {SecretRead::Failed, {}, QStringLiteral("could not read %1 from the keyring: locked").arg(item)};
    auto it = items_.find(item);
    if (it == items_.end())
        return {SecretRead::NotFound, {}, {}};
    return {SecretRead::Found, it->second, {}};
}

bool MemorySecretStore::write(const QString& item, const QString& value, QString* error)
{
    std::lock_guard lock(mutex_);
    if (failing_) {
        if (error)
            *error = QStringLiteral("could not store %1 in the keyring: locked").arg(item);
        return false;
    }
    items_[item] = value;
    return true;
}

bool MemorySecretStore::remove(const QString& item, QString* error)
{
    std::lock_guard lock(mutex_);
    if (failing_) {
        if (error)
            *error = QStringLiteral("could not remove %1 from the keyring: locked").arg(item);
        return false;
    }
    items_.erase(item);
    return true;
}

void MemorySecretStore::setFailing(bool failing)
{
    std::lock_guard lock(mutex_);
    failing_ = failing;
}

}  // namespace morvane::keychain
