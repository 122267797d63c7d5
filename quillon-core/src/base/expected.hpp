// A value or the error that kept it from being produced. Every fallible
// operation of the core returns one of these; nothing is thrown for failures.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillon {

template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return *std::get_if<0>(&state_); }
  const T& value() const& { return *std::get_if<0>(&state_); }
  T&& value() && { return std::move(*std::get_if<0>(&state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return *std::get_if<1>(&state_); }
  const E& error() const& { return *std::get_if<1>(&state_); }
  E&& error() && { return std::move(*std::get_if<1>(&state_)); }

 private:
  std::variant<T, E> state_;
};

// Success carries nothing; failure carries the error.
template <typename E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::move(error)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }

  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace quillon

// Returns the error of `expr` from the enclosing function, which must return an
// Expected with the same error type.
#define QUILLON_TRY(expr)                            \
  do {                                               \
    auto&& quillon_try_result_ = (expr);             \
    if (!quillon_try_result_) [[unlikely]]           \
      return std::move(quillon_try_result_).error(); \
  } while (false)

#define QUILLON_CONCAT_INNER(a, b) a##b
#define QUILLON_CONCAT(a, b) QUILLON_CONCAT_INNER(a, b)

// Declares `decl` initialised with the value of `expr`, or returns its error.
#define QUILLON_TRY_ASSIGN(decl, expr) \
  QUILLON_TRY_ASSIGN_IMPL(QUILLON_CONCAT(quillon_try_value_, __LINE__), decl, expr)
#define QUILLON_TRY_ASSIGN_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                             \
  if (!tmp) [[unlikely]]                         \
    return std::move(tmp).error();               \
  decl = std::move(tmp).value()
