#pragma once
// Questions and requests to the window system that Qt does not offer: the pointer's button state as
// the display server knows it, and ending a window-manager move.
// On X11 they go straight to the server; elsewhere they fall back to what Qt knows, or do nothing.
class QWindow;

namespace vessa::window_system {

/// Whether the left mouse button is held now. Asked of the display server where possible: Qt's own
/// button state only follows the events it has read so far.
bool left_button_held();
/// Ends a move or resize that the window manager runs for `window` (one started for a button that
/// was released before the window manager took the pointer would otherwise never end).
void cancel_move_resize(const QWindow& window);

}  // namespace vessa::window_system
