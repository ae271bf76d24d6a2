#pragma once
// A shell plugin: registered before the shell runs, set up once the application exists.
#include <string>

namespace vessa {

class Shell;
class WebviewWindow;

class Plugin {
public:
    virtual ~Plugin() = default;
    /// The plugin's name, which is also the namespace of its command keys ("plugin:<name>|<command>").
    virtual std::string name() const = 0;
    /// Runs once when the shell sets its plugins up, before any window is created. A plugin may end
    /// the process from here (a second launch handing over to the running copy).
    virtual void setup(Shell&) {}
    /// Runs for every window the shell creates, declared or created by a page.
    virtual void window_created(WebviewWindow&) {}
    /// The shell's exit event: the event loop has stopped and the process is about to end.
    virtual void exit() {}
};

}  // namespace vessa
