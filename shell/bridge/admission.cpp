#include "bridge/admission.h"

namespace vessa {}  // namespace vessa
