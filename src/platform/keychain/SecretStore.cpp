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

// qtkeychain's jobs need an event loop on the thread that starts them, and
// the library schedules every job of the process through one object of its
// own, made on the thread where the first job started and not safe to reach
// from any other. Jobs started from several threads crash inside it, and once
// its thread has ended no later job ever starts. So the process has one
// keyring thread ("morvane.keyring"), started on first need and kept until
// the process ends; every store hands its jobs to it and its callers wait
// for their own reply. A process that never reaches the keyring starts no
// thread.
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
        // At exit: once the thread has ended nothing can be using its object,
        // so it goes here (a queued delete would be dropped when the
        // application object is already gone).
        thread.quit();
        thread.wait();
        delete context;
    }
    static Worker& process()
    {
        static Worker worker;
        return worker;
    }
};

KeyringSecretStore::KeyringSecretStore(QString service) : service_(std::move(service)) {}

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
    // A job started from the keyring thread itself would wait for its own
    // thread: refuse it instead of hanging.
    if (QThread::currentThread() == context->thread()) {
        JobOutcome refused;
        refused.errorString = QStringLiteral("asked from the keyring's own thread");
        return refused;
    }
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
    const JobOutcome out = runJob<QKeychain::ReadPasswordJob>(Worker::process().context, service_, item, [](auto*) {});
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
        Worker::process().context, service_, item, [value](QKeychain::WritePasswordJob* j) { j->setTextData(value); });
    if (out.error == QKeychain::NoError)
        return true;
    if (error)
        *error = QStringLiteral("could not store %1 in the keyring: %2").arg(item, out.errorString);
    return false;
}

bool KeyringSecretStore::remove(const QString& item, QString* error)
{
    const JobOutcome out = runJob<QKeychain::DeletePasswordJob>(Worker::process().context, service_, item, [](auto*) {});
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
