/*
 * Holds either a value or an Err text in one object, with a void form that holds only the failure
 * text.
 */
#pragma once
// A value or an error text: the one way command bodies report failure.
#include <string>
#include <utility>
#include <variant>

namespace ombrevia {

struct Err {
    std::string text;
};

template <class T> class [[nodiscard]] Result {
  public:
    // Both constructors are implicit, so a function can return a plain T or an Err{...}. value()
    // and error() use std::get, which throws std::bad_variant_access when called on the wrong
    // side.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Err err) : v_(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(v_).text; }

  private:
    std::variant<T, Err> v_;
};

template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Err err) : err_(std::move(err.text)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // Empty when ok.
    const std::string& error() const { return err_; }

  private:
    std::string err_;
    bool failed_ = false;
};

} // namespace ombrevia
