#pragma once

#include "crash/client_options.h"
#include "core/result.h"

#include <memory>

namespace crash {

// The program's one value-or-error type.
using vessa::Error;
using vessa::Result;

class Client;

// Owns a started client. Dropping it (or close()) closes the client: the session ends ("exited",
// or "crashed" after a fatal error) and pending envelopes get up to the shutdown time-out to be
// delivered.
//
// Not closing is also fine: a process that ends with std::exit() or _exit() while the handle is
// still alive neither waits for pending reports nor hangs, and its session is simply not ended.
class ClientHandle {
public:
    ClientHandle() = default;
    explicit ClientHandle(std::unique_ptr<Client> client) noexcept;
    ClientHandle(ClientHandle&& other) noexcept;
    ClientHandle& operator=(ClientHandle&& other) noexcept;
    ~ClientHandle();
    ClientHandle(const ClientHandle&) = delete;
    ClientHandle& operator=(const ClientHandle&) = delete;

    // The client, for as long as the handle holds it; null for an empty or closed handle.
    Client* get() const noexcept { return m_client.get(); }
    Client* operator->() const noexcept { return m_client.get(); }
    explicit operator bool() const noexcept { return m_client != nullptr; }

    // Closes the client now (see above); the handle is empty afterwards.
    void close();
    // Gives the client up without closing it: it keeps running, session open, until the process
    // ends. For code paths that must not wait for delivery but cannot avoid unwinding the handle.
    void detach() noexcept;

private:
    std::unique_ptr<Client> m_client;
};

// Starts the client: parses the address (failing with the error "invalid value for DSN" when it
// cannot be read), fills in the defaults from the environment, starts the sender thread and the
// release-health session, installs the fatal-error handlers and sends crash records that an
// earlier run left behind.
Result<ClientHandle> init(const ClientOptions& options);

}  // namespace crash
