#include "startup.h"
#include "build_settings.h"

namespace parlando {

const std::string& build_release_name() {
    // A function-local static is built exactly once, also when several threads ask first.
    static const std::string name = std::string(kPackageName) + "@" + kPackageVersion;
    return name;
}

}  // namespace parlando
