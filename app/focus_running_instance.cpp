#include "focus_running_instance.h"

#include "shell.h"
#include "webview_window.h"

namespace parlando {

void focus_running_instance(vessa::Shell& shell, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
    const auto& windows = shell.windows();
    // With no window open there is nothing to bring forward; the launch is simply absorbed.
    if (windows.empty()) return;
    // A minimized or hidden window is left as it is: the focus rule itself skips it.
    windows.front()->focus_window();
}

}  // namespace parlando
