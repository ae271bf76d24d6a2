#pragma once
// "window-state": gives every window the size, place and flags it had when a window with the same
// label was last seen, in this run or an earlier one, and remembers them in ".window-state.json" in
// the application-data folder. Driven by the shell alone (window creation, window events, exit);
// pages call none of its commands. All of it runs on the main thread.
#include <QObject>
#include <QPointer>
#include <filesystem>
#include <optional>
#include <vector>

#include "files/window_state_file.h"
#include "plugin.h"

namespace vessa {

class WindowStatePlugin : public QObject, public Plugin {
    Q_OBJECT
public:
    /// The file lives in the application-data folder of the context's identifier, or at `file`.
    explicit WindowStatePlugin(std::optional<std::filesystem::path> file = std::nullopt);

    std::string name() const override { return "window-state"; }
    void setup(Shell& shell) override;
    void window_created(WebviewWindow& window) override;
    void exit() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Tracked {
        QPointer<WebviewWindow> window;
        bool restored = false;  // moves count only once the saved state has been applied
        // Until the window is reported at its restored place, the reported moves are the window
        // system catching up with earlier placements (the declared one), not the user's.
        bool settling = false;
    };
    Tracked* tracked(const QObject* window);
    void restore(WebviewWindow& window);
    void refresh(const WebviewWindow& window);

    std::optional<std::filesystem::path> m_file;
    bool m_set_up = false;
    WindowStateCache m_cache;
    std::vector<Tracked> m_windows;
    bool m_restoring = false;  // the plugin's own moves are not the user's
};

}  // namespace vessa
