#pragma once
// "plugin:event|...": listeners and events between the pages of every window.
//   listen   {event, target: EventScope, handler: callback id} -> listener id
//   unlisten {event, eventId}                                  -> null
//   emit     {event, payload?}                                 -> null  (every listener of the name)
//   emit_to  {target: EventScope, event, payload?}             -> null  (listeners of that target)
// A listener's function receives {event, id (the listener id), payload}.
#include "plugin.h"

namespace vessa {

class Shell;

class EventPlugin : public Plugin {
public:
    explicit EventPlugin(Shell& shell);
    std::string name() const override { return "event"; }

private:
    Result<void> raise(const InvokeRequest& request, const Reply& reply, bool to_target);

    Shell& m_shell;
};

}  // namespace vessa
