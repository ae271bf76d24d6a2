#pragma once
// Which window may call which command. Filled in by the generator from config/permissions and
// config/capabilities.
#include <string>
#include <vector>

namespace vessa {

struct AccessRules {
    std::vector<std::string> opener_scope;
};

}  // namespace vessa
