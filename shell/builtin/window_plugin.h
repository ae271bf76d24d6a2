#pragma once
// "plugin:window|...": what pages do with windows. Every command acts on the window its own `label`
// argument names (not necessarily the caller's); an unknown label is refused. Sizes and positions are
// physical pixels. Commands that change a window answer null.
#include "plugin.h"

namespace vessa {

class Shell;
class WebviewWindow;

class WindowPlugin : public Plugin {
public:
    explicit WindowPlugin(Shell& shell);
    std::string name() const override { return "window"; }

    /// The window the `label` argument names, on behalf of the window `caller`; an error when there
    /// is none or when `caller` may not act on it (see WindowScope).
    static Result<WebviewWindow*> target(Shell& shell, std::string_view caller, const nlohmann::json& args);

private:
    Shell& m_shell;
};

}  // namespace vessa
