#pragma once
// The one value-or-error type of the native code: g++ 12 has no std::expected, and start-up, the
// plugins, the updater and crash reporting want errors as values that a caller must look at.
// `E` is the error's form: `Error` (a text) unless a caller needs more to tell failures apart, as
// the signature check does with its codes or the bridge with the callback it can still answer.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vessa {

/// Why an operation produced no value; `message` is safe to show (it never holds a key).
struct Error {
    std::string message;
};

template <typename T, typename E = Error>
class Result {
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_data(std::in_place_index<1>, std::move(error)) {}
    /// Anything a T is made from (a handler's `return nullptr;` or `return "text";`), without
    /// spelling the T out.
    template <typename U,
              std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                                   !std::is_same_v<std::decay_t<U>, E> && !std::is_same_v<std::decay_t<U>, Result>,
                               int> = 0>
    Result(U&& value) : m_data(std::in_place_index<0>, std::forward<U>(value)) {}

    [[nodiscard]] bool ok() const noexcept { return m_data.index() == 0; }
    [[nodiscard]] bool has_value() const noexcept { return ok(); }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(m_data); }
    const T& value() const& { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    T&& take() { return std::move(std::get<0>(m_data)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { return std::get<1>(m_data); }

private:
    std::variant<T, E> m_data;
};

template <typename E>
class Result<void, E> {
public:
    Result() = default;
    Result(E error) : m_error(std::move(error)) {}

    [[nodiscard]] bool ok() const noexcept { return !m_error; }
    [[nodiscard]] bool has_value() const noexcept { return ok(); }
    explicit operator bool() const noexcept { return ok(); }
    const E& error() const { return *m_error; }

private:
    std::optional<E> m_error;
};

}  // namespace vessa
