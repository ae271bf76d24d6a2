#pragma once
// Questions and requests to the window system that Qt does not offer: the pointer's button state as
// the display server knows it, ending a window-manager move, and taking back a maximize along one
// axis or a full screen.
// On X11 they go straight to the server; elsewhere they fall back to what Qt knows, or do nothing.
class QByteArray;
class QWindow;

namespace vessa::window_system {

/// Whether the left mouse button is held now. Asked of the display server where possible: Qt's own
/// button state only follows the events it has read so far.
bool left_button_held();
/// Ends a move or resize that the window manager runs for `window` (one started for a button that
/// was released before the window manager took the pointer would otherwise never end).
void cancel_move_resize(const QWindow& window);
/// Whether `message`, a native event of the window system, says that the window manager changed the
/// states of a window (maximized, full screen …).
bool is_state_change(const QByteArray& event_type, const void* message);
/// Whether the window manager holds a maximize (either axis) or full screen for `window`.
bool holds_maximized_states(const QWindow& window);
/// Asks the window manager to take back every maximize (either axis or both) and full screen that
/// it holds for `window`. Qt only knows "maximized" when both axes are, so a window maximized along
/// one axis looks normal to it.
void leave_maximized_states(const QWindow& window);

}  // namespace vessa::window_system
