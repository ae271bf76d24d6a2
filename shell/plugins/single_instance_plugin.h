#pragma once
// "single-instance": one copy of the program per user session. The first copy holds an exclusive lock
// on "<runtime dir>/<identifier>-sim" and serves the local socket "<runtime dir>/<identifier>-sic";
// a later launch that finds the lock taken hands its working directory and arguments to that socket
// (core/handover_message.h), waits for the answer and ends with exit code 0 before any window exists.
// The runtime dir is $XDG_RUNTIME_DIR, else a folder of the user's own under /tmp (mode 0700).
// Before the shell restarts the program it gives up the lock and the socket, so that the new copy
// runs as the first one instead of handing over to this one.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin.h"

namespace vessa {

class SingleInstanceGuard;

class SingleInstancePlugin : public Plugin {
public:
    /// Runs on the running copy's main thread for every launch handed over to it.
    using Callback = std::function<void(Shell& shell, const std::vector<std::string>& args, const std::string& cwd)>;
    explicit SingleInstancePlugin(Callback callback);
    ~SingleInstancePlugin() override;

    std::string name() const override { return "single-instance"; }
    void setup(Shell& shell) override;

private:
    Callback m_callback;
};

}  // namespace vessa
