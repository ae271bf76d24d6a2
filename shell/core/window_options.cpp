/*
 * Fills a WindowOptions from a JSON object, starting from the struct's defaults and overwriting
 * what the object supplies. A small reader looks up each key, checks its type and remembers the
 * first error, after which further reads change nothing; that is why the long run of reads needs
 * no check in between. The background colour, label and size are checked afterwards, and the
 * caller gets either a complete record or an Error.
 */
#include "core/window_options.h"

#include <nlohmann/json.hpp>

namespace vessa {
namespace {

// Holds a reference to the JSON value, so it must not outlive it. A non-empty error is the sign
// that a read failed.
struct Reader {
    const nlohmann::json& obj;
    std::string error;

    // A type other than bool or double is tested as a string, so a field of a new type needs its
    // own branch here. is_number also takes integers, so 800 is valid for a double.
    template <typename T>
    bool is(const nlohmann::json& v) {
        if constexpr (std::is_same_v<T, bool>)
            return v.is_boolean();
        else if constexpr (std::is_same_v<T, double>)
            return v.is_number();
        else
            return v.is_string();
    }
    template <typename T>
    void read(const char* key, T& out) {
        auto it = obj.find(key);
        // An explicit null counts as left out and keeps the default. Testing error here keeps a
        // later bad key from replacing the first message.
        if (it == obj.end() || it->is_null() || !error.empty()) return;
        if (!is<T>(*it)) {
            error = std::string("invalid type for window option `") + key + "`";
            return;
        }
        out = it->get<T>();
    }
    template <typename T>
    void read(const char* key, std::optional<T>& out) {
        // Goes through a plain value and the overload above, so a missing, null or mistyped key
        // leaves the optional untouched instead of holding a zero.
        T v{};
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return;
        read(key, v);
        if (error.empty()) out = v;
    }
};

}  // namespace

Result<WindowOptions> WindowOptions::from_json(const nlohmann::json& value) {
    if (!value.is_object()) return Error{"window options must be an object"};
    WindowOptions o;
    Reader r{value, {}};
    r.read("label", o.label);
    r.read("create", o.create);
    r.read("url", o.url);
    r.read("title", o.title);
    r.read("width", o.width);
    r.read("height", o.height);
    r.read("center", o.center);
    r.read("x", o.x);
    r.read("y", o.y);
    r.read("minWidth", o.min_width);
    r.read("minHeight", o.min_height);
    r.read("maxWidth", o.max_width);
    r.read("maxHeight", o.max_height);
    r.read("resizable", o.resizable);
    r.read("maximizable", o.maximizable);
    r.read("minimizable", o.minimizable);
    r.read("closable", o.closable);
    r.read("fullscreen", o.fullscreen);
    r.read("maximized", o.maximized);
    r.read("focus", o.focus);
    r.read("focusable", o.focusable);
    r.read("visible", o.visible);
    r.read("decorations", o.decorations);
    r.read("transparent", o.transparent);
    r.read("alwaysOnTop", o.always_on_top);
    r.read("alwaysOnBottom", o.always_on_bottom);
    r.read("skipTaskbar", o.skip_taskbar);
    r.read("shadow", o.shadow);
    r.read("parent", o.parent);
    r.read("dragDropEnabled", o.drag_drop_enabled);
    r.read("devtools", o.devtools);
    r.read("theme", o.theme);
    r.read("incognito", o.incognito);
    r.read("zoomHotkeysEnabled", o.zoom_hotkeys_enabled);
    r.read("useHttpsScheme", o.use_https_scheme);
    r.read("allowLinkPreview", o.allow_link_preview);
    if (auto it = value.find("backgroundColor"); it != value.end() && !it->is_null() && r.error.empty()) {
        if (!it->is_array() || it->size() < 3 || it->size() > 4) {
            r.error = "invalid type for window option `backgroundColor`";
        } else {
            // Alpha starts at 255, so three channels give an opaque colour: [255, 0, 0] becomes
            // {255, 0, 0, 255}.
            std::array<std::uint8_t, 4> c{0, 0, 0, 255};
            for (size_t i = 0; i < it->size(); ++i) {
                const auto& ch = (*it)[i];
                if (!ch.is_number_unsigned() || ch.get<unsigned>() > 255) {
                    r.error = "invalid type for window option `backgroundColor`";
                    break;
                }
                c[i] = static_cast<std::uint8_t>(ch.get<unsigned>());
            }
            if (r.error.empty()) o.background_color = c;
        }
    }
    if (!r.error.empty()) return Error{r.error};
    if (o.label.empty()) return Error{"window label must not be empty"};
    // The engine cannot draw windows much larger than this; it crashes instead of refusing.
    constexpr double kLargest = 16384;
    // Written as a negated whole so that a NaN, for which each of these comparisons is false, is
    // refused too.
    if (!(o.width > 0 && o.height > 0 && o.width <= kLargest && o.height <= kLargest))
        return Error{"window size must be between 1 and 16384 pixels"};
    return o;
}

}  // namespace vessa
