#pragma once
// "plugin:app|...": what the program is (name, version, identifier, package kind).
#include "core/context.h"
#include "plugin.h"

namespace vessa {

class AppPlugin : public Plugin {
public:
    explicit AppPlugin(const Context& context) : m_context(context) {}
    std::string name() const override { return "app"; }
    bool handles(std::string_view command) const override;
    void invoke(const InvokeRequest& request, Reply reply) override;

private:
    const Context& m_context;
};

}  // namespace vessa
