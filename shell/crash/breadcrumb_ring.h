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
    // The longest breadcrumb kept, as JSON text. A page's console line can be megabytes long; kept
    // whole, a hundred of them cost hundreds of MiB and every crash snapshot a copy of them all.
    static constexpr std::size_t kMaxBreadcrumbBytes = 16 * 1024;
    // How much of a longer breadcrumb's message is kept.
    static constexpr std::size_t kTruncatedMessageChars = 4 * 1024;

    explicit BreadcrumbRing(std::size_t capacity);

    // Keeps `breadcrumb`; one longer than kMaxBreadcrumbBytes keeps the start of its message and
    // loses its data (marked "truncated").
    void push(nlohmann::json breadcrumb);
    std::size_t size() const noexcept { return m_items.size(); }
    // The length of values_text() less the brackets and commas.
    std::size_t text_bytes() const noexcept { return m_text_bytes; }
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
    std::size_t m_text_bytes = 0;
};

}  // namespace crash
