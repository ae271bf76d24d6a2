#include "crash_reporting.h"
#include "startup.h"

namespace parlando {
namespace {

// A plugin that is registered in its place of the order but offers nothing yet.
class ReservedPlugin : public vessa::Plugin {
public:
    explicit ReservedPlugin(std::string name) : m_name(std::move(name)) {}
    std::string name() const override { return m_name; }

private:
    std::string m_name;
};

}  // namespace

void register_plugins(vessa::ShellBuilder& builder, CrashReporting*) {
    for (const char* name : {"single-instance", "dialog", "process", "updater", "sentry", "store", "opener",
                             "clipboard-manager", "window-state"})
        builder.plugin(std::make_unique<ReservedPlugin>(name));
}

}  // namespace parlando
