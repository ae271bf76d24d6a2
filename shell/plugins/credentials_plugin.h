#pragma once
// "plugin:credentials|...": entries of the program in the system's protected credential store (the
// Secret Service on Linux), under the service name of the application identifier.
//   write  {key, value} -> null
//   read   {key}        -> the value, or null when there is no entry
//   delete {key}        -> null; deleting a missing entry is no error
// Values never go to a file or a log: there is no plain-text fallback when no store is reachable, the
// call fails instead.
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "plugin.h"

namespace vessa {

/// Asynchronous access to one service's entries. Every callback runs once, on the main thread.
class CredentialStore {
public:
    explicit CredentialStore(std::string service);

    using Done = std::function<void(Result<void>)>;
    using Found = std::function<void(Result<std::optional<std::string>>)>;
    void write(const std::string& key, const std::string& value, Done done) const;
    void read(const std::string& key, Found found) const;
    void remove(const std::string& key, Done done) const;

private:
    std::string m_service;
};

class CredentialsPlugin : public Plugin {
public:
    CredentialsPlugin();
    std::string name() const override { return "credentials"; }
    void setup(Shell& shell) override;

private:
    using StoreHandler =
        std::function<void(const CredentialStore&, const std::string& key, const InvokeRequest&, const Reply&)>;
    ReplyingHandler with_store(StoreHandler handler);

    std::optional<CredentialStore> m_store;
};

}  // namespace vessa
