#include "crash/envelope.h"

#include "core/json_text.h"

namespace crash {

Envelope::Envelope(nlohmann::json header) : m_header(std::move(header)) {}

void Envelope::add_json_item(std::string_view type, const nlohmann::json& payload) {
    add_item(type, vessa::to_json_text(payload));
}

void Envelope::add_item(std::string_view type, std::string payload) {
    m_items.push_back(Item{std::string(type), std::move(payload)});
}

std::string Envelope::serialize() const {
    std::string out = vessa::to_json_text(m_header);
    out.push_back('\n');
    for (const auto& item : m_items) {
        // The length lets a payload hold newlines and spares the server a scan for the line end.
        const nlohmann::json item_header = {{"type", item.type}, {"length", item.payload.size()}};
        out += vessa::to_json_text(item_header);
        out.push_back('\n');
        out += item.payload;
        out.push_back('\n');
    }
    return out;
}

}  // namespace crash
