#pragma once

#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>

namespace crash {

// The most recent breadcrumbs, oldest first; adding beyond the capacity drops the oldest.
// Each breadcrumb is also kept as JSON text, so that the crash snapshot, rebuilt after every
// breadcrumb, costs a concatenation rather than serialising them all again.
// Not synchronised: the client guards it with its own lock.
class BreadcrumbRing {
public:
    explicit BreadcrumbRing(std::size_t capacity);

    void push(nlohmann::json breadcrumb);
    std::size_t size() const noexcept { return m_items.size(); }
    std::size_t capacity() const noexcept { return m_capacity; }
    // A JSON array of the kept breadcrumbs, oldest first.
    nlohmann::json values() const;
    // The same array as JSON text.
    std::string values_text() const;

private:
    struct Entry {
        nlohmann::json value;
        std::string text;
    };

    std::size_t m_capacity;
    std::deque<Entry> m_items;
};

}  // namespace crash
