#pragma once
// Result<T, E>: either a value or an error, the way every fallible operation
// of the program reports its outcome. E is the library's own error type.
//
//   Result<Image, ImageError> load(...);
//   if (auto r = load(...)) use(*r); else report(r.error());
//   return ravlin::Err{ImageError::InvalidData};   // converts to any Result<_, ImageError>
//
// RAVLIN_TRY(expr) and RAVLIN_TRY_ASSIGN(decl, expr) return the error of a
// failed Result from the enclosing function (whose error type must accept it).

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace ravlin {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&>, int> = 0>
  Result(U&& value) : data_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT: implicit by design
  template <class F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
  Result(Err<F> error) : data_(std::in_place_index<1>, std::move(error.error)) {}  // NOLINT

  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return *std::get_if<0>(&data_); }
  const T& value() const& { assert(has_value()); return *std::get_if<0>(&data_); }
  T&& value() && { assert(has_value()); return std::move(*std::get_if<0>(&data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!has_value()); return *std::get_if<1>(&data_); }
  const E& error() const& { assert(!has_value()); return *std::get_if<1>(&data_); }
  E&& error() && { assert(!has_value()); return std::move(*std::get_if<1>(&data_)); }

  template <class U>
  T value_or(U&& fallback) const& { return has_value() ? value() : static_cast<T>(std::forward<U>(fallback)); }

  // f(T) -> U gives Result<U, E>.
  template <class F>
  auto map(F&& f) && -> Result<std::invoke_result_t<F, T&&>, E> {
    if (has_value()) return std::forward<F>(f)(std::move(*this).value());
    return Err<E>{std::move(*this).error()};
  }
  // f(T) -> Result<U, E> gives Result<U, E>.
  template <class F>
  auto and_then(F&& f) && -> std::invoke_result_t<F, T&&> {
    if (has_value()) return std::forward<F>(f)(std::move(*this).value());
    return Err<E>{std::move(*this).error()};
  }
  // f(E) -> E2 gives Result<T, E2>.
  template <class F>
  auto map_error(F&& f) && -> Result<T, std::invoke_result_t<F, E&&>> {
    if (has_value()) return std::move(*this).value();
    return Err{std::forward<F>(f)(std::move(*this).error())};
  }

 private:
  std::variant<T, E> data_;
};

// The success of an operation that has no value.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
  Result(Err<F> error) : error_(std::in_place, std::move(error.error)), failed_(true) {}  // NOLINT

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }

  E& error() & { assert(failed_); return *error_; }
  const E& error() const& { assert(failed_); return *error_; }
  E&& error() && { assert(failed_); return std::move(*error_); }

  template <class F>
  auto map_error(F&& f) && -> Result<void, std::invoke_result_t<F, E&&>> {
    if (has_value()) return {};
    return Err{std::forward<F>(f)(std::move(*this).error())};
  }

 private:
  // optional-like storage without requiring E to be default constructible
  struct Slot {
    Slot() = default;
    template <class... A>
    explicit Slot(std::in_place_t, A&&... a) : value(std::in_place_index<1>, std::forward<A>(a)...) {}
    E& operator*() { return *std::get_if<1>(&value); }
    const E& operator*() const { return *std::get_if<1>(&value); }
    std::variant<std::monostate, E> value;
  };
  Slot error_;
  bool failed_ = false;
};

// Success of a Result<void, E>.
struct Ok {
  template <class E>
  operator Result<void, E>() const { return {}; }  // NOLINT: implicit by design
};
inline constexpr Ok ok{};

}  // namespace ravlin

#define RAVLIN_CONCAT_INNER(a, b) a##b
#define RAVLIN_CONCAT(a, b) RAVLIN_CONCAT_INNER(a, b)

#define RAVLIN_TRY(expr)                                                       \
  do {                                                                         \
    auto ravlin_try_result_ = (expr);                                          \
    if (!ravlin_try_result_) return ::ravlin::Err{std::move(ravlin_try_result_).error()}; \
  } while (false)

#define RAVLIN_TRY_ASSIGN_IMPL(tmp, decl, expr)                        \
  auto tmp = (expr);                                                   \
  if (!tmp) return ::ravlin::Err{std::move(tmp).error()};              \
  decl = std::move(tmp).value()

#define RAVLIN_TRY_ASSIGN(decl, expr) RAVLIN_TRY_ASSIGN_IMPL(RAVLIN_CONCAT(ravlin_try_, __LINE__), decl, expr)
