#pragma once

#include <string>
#include <utility>
#include <variant>

namespace crash {

enum class ErrorCode {
    invalid_dsn,
};

// Why an operation refused to produce a value; `message` is safe to show (it never holds a key).
struct Error {
    ErrorCode code;
    std::string message;
};

// A value or the reason there is none. g++ 12 has no std::expected, and the start-up code must
// decide what to do with a failure itself, so failures travel as values rather than exceptions.
template <typename T>
class Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool has_value() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }

    T* operator->() { return &value(); }
    T& operator*() & { return value(); }

    const Error& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, Error> m_state;
};

}  // namespace crash
