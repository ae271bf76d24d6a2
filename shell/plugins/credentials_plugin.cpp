/*
 * Turns a page's credential commands into asynchronous keychain jobs and answers when the job
 * finishes. The constructor registers handlers wrapped by with_store, which checks the key and the
 * store; CredentialStore then creates one job per call through start, and the job's finished
 * signal carries the outcome back to the page's Reply. setup must run before the first request,
 * since only there does the store get its service name.
 */
#include "plugins/credentials_plugin.h"

#include <qt6keychain/keychain.h>

#include "shell.h"

namespace vessa {
namespace {

// Configures and starts a job that deletes itself once it has finished and `on_finished` has run.
template <typename JobType, typename OnFinished>
void start(const std::string& service, const std::string& key, OnFinished on_finished,
           const std::function<void(JobType&)>& prepare = {}) {
    auto* job = new JobType(QString::fromStdString(service));
    job->setAutoDelete(true);
    // Never a plain-text copy in a settings file when the protected store cannot be reached.
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(key));
    if (prepare) prepare(*job);
    // Connected before start(), so the result cannot be missed. The closure lives in the job's own
    // connection, which keeps the callback alive as long as the job.
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [job, on_finished = std::move(on_finished)] { on_finished(*job); });
    job->start();
}

Error failure(const QKeychain::Job& job) { return Error{"credential store: " + job.errorString().toStdString()}; }

}  // namespace

CredentialStore::CredentialStore(std::string service) : m_service(std::move(service)) {}

void CredentialStore::write(const std::string& key, const std::string& value, Done done) const {
    start<QKeychain::WritePasswordJob>(
        m_service, key,
        [done = std::move(done)](QKeychain::Job& job) {
            done(job.error() == QKeychain::NoError ? Result<void>{} : failure(job));
        },
        [value](QKeychain::WritePasswordJob& job) { job.setTextData(QString::fromStdString(value)); });
}

void CredentialStore::read(const std::string& key, Found found) const {
    start<QKeychain::ReadPasswordJob>(m_service, key, [found = std::move(found)](QKeychain::Job& job) {
        // Tested before the general error check: a missing entry is a successful read without a
        // value, and would otherwise be reported as a failure.
        if (job.error() == QKeychain::EntryNotFound) return found(std::optional<std::string>{});
        if (job.error() != QKeychain::NoError) return found(failure(job));
        // The cast holds because start<ReadPasswordJob> passes on the very job it created.
        found(std::optional<std::string>(static_cast<QKeychain::ReadPasswordJob&>(job).textData().toStdString()));
    });
}

void CredentialStore::remove(const std::string& key, Done done) const {
    start<QKeychain::DeletePasswordJob>(m_service, key, [done = std::move(done)](QKeychain::Job& job) {
        // Deleting the same key twice succeeds both times: the second job ends with EntryNotFound,
        // which also counts as gone.
        const bool gone = job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
        done(gone ? Result<void>{} : failure(job));
    });
}

void CredentialsPlugin::setup(Shell& shell) { m_store.emplace(shell.context().config.identifier); }

// Called from the constructor, when m_store is still empty, so the handler captures `this` and
// looks at the store on each call.
ReplyingHandler CredentialsPlugin::with_store(StoreHandler handler) {
    return [this, handler = std::move(handler)](const InvokeRequest& request, const Reply& reply) -> Result<void> {
        const auto key = required_arg<std::string>(request.args, "key");
        if (key.empty()) return Error{"invalid argument `key`: expected a non-empty string"};
        if (!m_store) return Error{"credential store: not set up"};
        handler(*m_store, key, request, reply);
        // Says only that the handler ran; the job's success or failure reaches the page later
        // through `reply`.
        return {};
    };
}

CredentialsPlugin::CredentialsPlugin() {
    // Makes the callback for commands that answer null. It holds its own copy of the reply because
    // the job finishes after the handler has returned.
    auto done = [](const Reply& reply) {
        return [reply](const Result<void>& result) {
            if (result)
                reply.resolve(nullptr);
            else
                reply.reject(result.error().message);
        };
    };
    m_commands
        .on_reply("write", with_store([done](const CredentialStore& store, const std::string& key,
                                             const InvokeRequest& request, const Reply& reply) {
                      const auto value = required_arg<std::string>(request.args, "value");
                      store.write(key, value, done(reply));
                  }))
        .on_reply("read", with_store([](const CredentialStore& store, const std::string& key, const InvokeRequest&,
                                        const Reply& reply) {
                      store.read(key, [reply](Result<std::optional<std::string>> result) {
                          if (!result) return reply.reject(result.error().message);
                          if (result.value())
                              reply.resolve(*result.value());
                          else
                              reply.resolve(nullptr);
                      });
                  }))
        .on_reply("delete",
                  with_store([done](const CredentialStore& store, const std::string& key, const InvokeRequest&,
                                    const Reply& reply) { store.remove(key, done(reply)); }));
}

}  // namespace vessa
