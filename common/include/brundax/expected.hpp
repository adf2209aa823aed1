/*
 * Holds either a value or an error in one object, so that a failing call reports through its
 * return type. A caller tests has_value() or the bool conversion, then reads value() or error().
 * Reading a value that is absent throws BadExpectedAccess. The form for void has no value to store
 * and keeps only an optional error.
 */
#pragma once
// A small value-or-error type (C++20 has no std::expected). Every fallible
// operation of the project returns Expected<T, E>; E is a component's error
// enumeration or, in the application layer, the user-facing error text.

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace brundax {

// The wrapper marks an error as such, so Expected<std::string, std::string> can tell a returned
// text from a returned failure.
template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return {std::forward<E>(e)};
}

struct BadExpectedAccess : std::logic_error {
    BadExpectedAccess() : std::logic_error("bad Expected access") {}
};

template <class T, class E>
class [[nodiscard]] Expected {
public:
    using value_type = T;
    using error_type = E;

    Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    // The constraints leave copies and Unexpected<E> to their own constructors; without them this
    // template could take those calls too.
    template <class U = T>
        requires(std::is_constructible_v<T, U &&> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>>)
    Expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    // Converts the error type as well: an Unexpected<const char*> can fill an Expected whose E is
    // std::string.
    template <class G>
    Expected(Unexpected<G> err) : v_(std::in_place_index<1>, Unexpected<E>{E(std::move(err.error))}) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { check(); return std::get<0>(v_); }
    const T& value() const& { check(); return std::get<0>(v_); }
    T&& value() && { check(); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(v_).error; }
    const E& error() const& { return std::get<1>(v_).error; }
    E&& error() && { return std::move(std::get<1>(v_).error); }

    template <class U>
    T value_or(U&& fallback) const& { return has_value() ? std::get<0>(v_) : T(std::forward<U>(fallback)); }

private:
    void check() const { if (!has_value()) throw BadExpectedAccess(); }
    std::variant<T, Unexpected<E>> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    // An empty optional means success, so a default-constructed result is a success.
    Expected() = default;
    template <class G>
    Expected(Unexpected<G> err) : err_(E(std::move(err.error))) {}

    bool has_value() const noexcept { return !err_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const { if (err_) throw BadExpectedAccess(); }

    // Call the error() forms only after has_value() gave false: dereferencing an empty optional is
    // undefined.
    E& error() & { return *err_; }
    const E& error() const& { return *err_; }
    E&& error() && { return std::move(*err_); }

private:
    std::optional<E> err_;
};

}  // namespace brundax
