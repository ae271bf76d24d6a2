#pragma once
// "plugin:webview|...": windows created by pages, and what the web views are.
//   create_webview_window {options: WindowOptions} -> null; a label in use is refused
//   get_all_webviews {} -> [{label, windowLabel}]
//   webview_position {label} -> {x, y};  webview_size {label} -> {width, height} (physical pixels)
#include "plugin.h"

namespace vessa {

class Shell;

class WebviewPlugin : public Plugin {
public:
    explicit WebviewPlugin(Shell& shell);
    std::string name() const override { return "webview"; }

private:
    Shell& m_shell;
};

}  // namespace vessa
