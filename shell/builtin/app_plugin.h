#pragma once
// "plugin:app|...": what the program is (name, version, identifier, package kind).
#include "core/context.h"
#include "plugin.h"

namespace vessa {

class AppPlugin : public Plugin {
public:
    explicit AppPlugin(const Context& context);
    std::string name() const override { return "app"; }
};

}  // namespace vessa
