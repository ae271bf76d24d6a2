/*
 * Keeps a bounded queue of breadcrumbs, each stored both as a JSON value and as its serialised
 * text. An oversized one is cut down on the way in, judged first by a cheap estimate and then by
 * its real text. A running byte total follows additions and evictions, and the array text is
 * joined from the stored pieces.
 */
#include "crash/breadcrumb_ring.h"

#include "core/json_text.h"

namespace crash {

BreadcrumbRing::BreadcrumbRing(std::size_t capacity) : m_capacity(capacity) {}

namespace {

// The breadcrumb cut down to its kind, level, time and the start of its message.
nlohmann::json truncated(const nlohmann::json& breadcrumb) {
    nlohmann::json small = nlohmann::json::object();
    for (const char* key : {"type", "category", "level", "timestamp"}) {
        const auto it = breadcrumb.find(key);
        // Arrays, objects and strings over 256 bytes are left out whole, so these fields cannot
        // bring the bulk back.
        if (it != breadcrumb.end() && !it->is_structured() &&
            (!it->is_string() || it->get_ref<const std::string&>().size() <= 256))
            small[key] = *it;
    }
    const auto message = breadcrumb.find("message");
    if (message != breadcrumb.end() && message->is_string()) {
        std::string text = message->get<std::string>();
        if (text.size() > BreadcrumbRing::kTruncatedMessageChars) {
            std::size_t cut = BreadcrumbRing::kTruncatedMessageChars;
            // The text is longer than cut, so text[cut] exists. If byte 4096 is a continuation
            // byte, cut moves back to the lead byte and resize drops the whole character.
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                --cut;  // not inside a UTF-8 sequence
            text.resize(cut);
            text += "…";
        }
        small["message"] = std::move(text);
    }
    small["data"] = {{"truncated", true}};
    return small;
}

// A lower bound of the JSON text's length, without writing it: a megabyte breadcrumb is cut down
// before it is ever serialised.
std::size_t text_at_least(const nlohmann::json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().size();
    std::size_t size = 0;
    if (value.is_object()) {
        // {"a":"bc"} counts as 3 of its 10 bytes. Numbers, quotes and punctuation count as
        // nothing, which is why push() also measures the real text.
        for (const auto& [key, item] : value.items()) size += key.size() + text_at_least(item);
    } else if (value.is_array()) {
        for (const auto& item : value) size += text_at_least(item);
    }
    return size;
}

}  // namespace

void BreadcrumbRing::push(nlohmann::json breadcrumb) {
    // Without this, the eviction loop below would call front() on an empty deque.
    if (m_capacity == 0) return;
    if (text_at_least(breadcrumb) > kMaxBreadcrumbBytes) breadcrumb = truncated(breadcrumb);
    std::string text = vessa::to_json_text(breadcrumb);
    if (text.size() > kMaxBreadcrumbBytes) {
        breadcrumb = truncated(breadcrumb);
        text = vessa::to_json_text(breadcrumb);
    }
    while (m_items.size() >= m_capacity) {
        m_text_bytes -= m_items.front().text.size();
        m_items.pop_front();
    }
    // Must come before the move below, after which the size of text can no longer be relied on.
    m_text_bytes += text.size();
    m_items.push_back(Entry{std::move(breadcrumb), std::move(text)});
}

nlohmann::json BreadcrumbRing::values() const {
    auto array = nlohmann::json::array();
    for (const auto& item : m_items) array.push_back(item.value);
    return array;
}

std::string BreadcrumbRing::values_text() const {
    std::size_t length = 2;
    for (const auto& item : m_items) length += item.text.size() + 1;
    std::string text;
    text.reserve(length);
    text.push_back('[');
    for (const auto& item : m_items) {
        // A size above 1 means an entry already follows the bracket, so commas fall between
        // entries and an empty ring gives "[]".
        if (text.size() > 1) text.push_back(',');
        text += item.text;
    }
    text.push_back(']');
    return text;
}

}  // namespace crash
