#pragma once
// The scripts the shell injects into every page, from the compiled-in resources.
#include <QString>

namespace vessa {

/// A compiled-in script of shell/js/ by file name ("drag.js"); empty if there is none.
QString shell_script(const QString& name);
/// The bridge bootstrap for a window's page world: defines __VESSA_INTERNALS__ with the window's labels.
QString bridge_script(const QString& window_label);
/// The bridge's own world: the web channel, and the checks of everything the page sends on it.
QString bridge_world_script();

}  // namespace vessa
