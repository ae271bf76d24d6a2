#include "crash/breadcrumb_ring.h"

#include "core/json_text.h"

namespace crash {

BreadcrumbRing::BreadcrumbRing(std::size_t capacity) : m_capacity(capacity) {}

void BreadcrumbRing::push(nlohmann::json breadcrumb) {
    if (m_capacity == 0)
        return;
    while (m_items.size() >= m_capacity)
        m_items.pop_front();
    std::string text = vessa::to_json_text(breadcrumb);
    m_items.push_back(Entry{std::move(breadcrumb), std::move(text)});
}

nlohmann::json BreadcrumbRing::values() const {
    auto array = nlohmann::json::array();
    for (const auto& item : m_items)
        array.push_back(item.value);
    return array;
}

std::string BreadcrumbRing::values_text() const {
    std::size_t length = 2;
    for (const auto& item : m_items)
        length += item.text.size() + 1;
    std::string text;
    text.reserve(length);
    text.push_back('[');
    for (const auto& item : m_items) {
        if (text.size() > 1)
            text.push_back(',');
        text += item.text;
    }
    text.push_back(']');
    return text;
}

}  // namespace crash
