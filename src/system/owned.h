// The owner of one system resource: a handle, a descriptor, a key, a module, a
// list the system allocated. Every handle kind of the program is an alias of
// Owned with the call that ends it, so that a resource is ended exactly once,
// when its owner goes, on every path out.
#pragma once

#include <type_traits>
#include <utility>

namespace pgdynip {

/// Every value but None is open: the test for most kinds.
template <class T>
constexpr bool everyValue(T) {
  return true;
}

/// Holds a T and hands it to Close when the owner goes or is reset. None is the
/// value that holds nothing (what a default-made owner holds, and what close
/// leaves behind); IsOpen also refuses other values, for kinds whose calls answer
/// more than one "nothing" (a Windows HANDLE: null or INVALID_HANDLE_VALUE).
/// Close answers whether it succeeded (bool) or nothing (void). Moves, never copies.
template <class T, auto Close, T None = T{}, auto IsOpen = everyValue<T>>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T value) : value_(value) {}
  ~Owned() { close(); }
  Owned(Owned&& other) noexcept : value_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  T get() const { return value_; }
  bool isOpen() const { return value_ != None && IsOpen(value_); }

  /// Closes the one held and answers the place for a call to store a new one in.
  T* receive() {
    close();
    return &value_;
  }
  /// Closes the one held, then holds value.
  void reset(T value = None) {
    close();
    value_ = value;
  }
  /// Gives the value up without closing it.
  T release() { return std::exchange(value_, None); }

  /// Closes it now; false, with the system's error set, when Close reports a
  /// failure (a late write error of a file). Closing a closed one succeeds.
  bool close() {
    if (!isOpen()) {
      value_ = None;
      return true;
    }
    const T value = release();
    if constexpr (std::is_void_v<decltype(Close(value))>) {
      Close(value);
      return true;
    } else {
      return static_cast<bool>(Close(value));
    }
  }

 private:
  T value_ = None;
};

}  // namespace pgdynip
