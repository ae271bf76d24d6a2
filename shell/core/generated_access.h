#pragma once
// The command grants compiled in from config/permissions and config/capabilities by tools/gen_access.
#include "core/access_rules.h"

namespace vessa {

/// Builds the rules from the generated constants. Throws std::runtime_error if a pattern fails to
/// compile (the generator has already checked that every one does).
AccessRules generated_access_rules();

}  // namespace vessa
