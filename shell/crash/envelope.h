#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace crash {

// One envelope of the ingestion protocol: a JSON header line, then per item a JSON item header
// line (with the payload's byte length) and the payload, each followed by a newline.
class Envelope {
public:
    explicit Envelope(nlohmann::json header = nlohmann::json::object());

    // Adds an item whose payload is the JSON text of `payload`.
    void add_json_item(std::string_view type, const nlohmann::json& payload);
    // Adds an item with a payload used as it stands.
    void add_item(std::string_view type, std::string payload);

    bool empty() const noexcept { return m_items.empty(); }
    std::string serialize() const;

private:
    struct Item {
        std::string type;
        std::string payload;
    };

    nlohmann::json m_header;
    std::vector<Item> m_items;
};

}  // namespace crash
