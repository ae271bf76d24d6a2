#pragma once
// The program's crash-reporting client with the options start-up gives it.
#include <memory>
#include <string>

namespace crash {
class Client;
class ClientHandle;
}  // namespace crash

namespace parlando {

class CrashReporting {
public:
    /// Starts the client (and its release-health session); nothing when the address does not parse.
    static std::unique_ptr<CrashReporting> start(const std::string& address, const std::string& release);
    /// Closing ends the session and waits up to the shutdown time-out for pending reports.
    ~CrashReporting();

    /// Records a start-up failure as a crash report.
    void record_fatal(const std::string& message);
    crash::Client* client() const;

private:
    explicit CrashReporting(std::unique_ptr<crash::ClientHandle> handle);
    std::unique_ptr<crash::ClientHandle> m_handle;
};

}  // namespace parlando
