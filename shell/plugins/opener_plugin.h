#pragma once
// "plugin:opener|...": hands addresses to the system's opener (the default browser, mail or phone
// program), and injects the link-click script that sends external links there.
//   open_url {url} -> null; only addresses the opener's scope allows are opened
// Showing a file in its folder is not supported.
#include <functional>

#include "plugin.h"

namespace vessa {

struct OpenerScope;

class OpenerPlugin : public Plugin {
public:
    /// How an address is opened; the system's opener unless a caller gives another.
    using Open = std::function<bool(const std::string& url)>;
    explicit OpenerPlugin(Open open = {});

    std::string name() const override { return "opener"; }
    void setup(Shell& shell) override;
    std::string page_script() const override;

private:
    Open m_open;
    const OpenerScope* m_scope = nullptr;
};

}  // namespace vessa
