#pragma once
// Picks how the program's windows are drawn, once, before the first window exists.

namespace vessa {

/// Looks at the machine's OpenGL and, when it has no graphics card behind it, sets the windows and
/// the engine on the software path (see `drawing_path_for`). Call after the application object is
/// made and before any web view. A drawing backend chosen in the environment (QT_QUICK_BACKEND,
/// QSG_RHI_BACKEND) is left as it is.
void choose_drawing_path();

}  // namespace vessa
