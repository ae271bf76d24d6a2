#pragma once
// "plugin:dialog|...": native message and file dialogs, owned by the calling window and answered when
// the user closes them (the event loop keeps running meanwhile). Questions and file dialogs are modal
// to that window; a message is not, so it never keeps the window from closing.
//   message {message, title?, kind?, okLabel?}               -> null
//   ask     {message, title?, kind?, okLabel?, cancelLabel?} -> true for "Yes", false otherwise
//   confirm {message, title?, kind?, okLabel?, cancelLabel?} -> true for "Ok", false otherwise
//   open    {title?, defaultPath?, directory?, multiple?, filters?} -> a path, a list of paths, or null
//   save    {title?, defaultPath?, filters?}                  -> a path, or null
// kind is "info" (default), "warning" or "error"; filters are [{name, extensions: ["png", ...]}].
// Its page script turns window.alert into a "message" call and window.confirm into a "confirm" call
// (which answers a promise rather than a boolean).
#include "plugin.h"

namespace vessa {

class DialogPlugin : public Plugin {
public:
    DialogPlugin();
    std::string name() const override { return "dialog"; }
    void setup(Shell& shell) override { m_shell = &shell; }
    std::string page_script() const override;

private:
    Result<void> message_box(const InvokeRequest& request, const Reply& reply);
    Result<void> file_dialog(const InvokeRequest& request, const Reply& reply);

    Shell* m_shell = nullptr;
};

}  // namespace vessa
