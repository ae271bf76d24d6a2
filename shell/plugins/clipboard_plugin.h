#pragma once
// "plugin:clipboard-manager|...": the system clipboard, text only.
//   write_text {text, label?} -> null   (the label is accepted and not used on this platform)
//   read_text  {}             -> the clipboard's text ("" when it holds none)
//   clear      {}             -> null
#include "plugin.h"

namespace vessa {

class ClipboardPlugin : public Plugin {
public:
    ClipboardPlugin();
    std::string name() const override { return "clipboard-manager"; }
};

}  // namespace vessa
