#pragma once
// A short text of a record (a coin, a side, a direction label) held once for the whole process:
// equal texts share one interned copy, and a record holds a pointer where it held a string.
//
// Why it exists: a followed wallet holds an order, a fill and half a round for each fill, and the
// chart its own order and half round, each with its coin and side or direction texts: four or
// five strings of 32 bytes a record, about 300 bytes of every followed fill's heap, for a handful
// of distinct texts. A label is 8 bytes and reads as the text it was made from, byte for byte.
//
// Texts up to `kMaxInterned` bytes are interned, up to `kMaxTexts` of them (an unbounded stream
// of distinct texts from outside never grows the table past that); any other text is held by the
// label itself, as a string would be.
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace interned_text {

class Label {
 public:
  static constexpr std::size_t kMaxInterned = 64;
  static constexpr std::size_t kMaxTexts = 16384;

  Label() noexcept;
  Label(std::string_view text);  // implicit: a label reads as its text
  Label(const std::string& text) : Label(std::string_view(text)) {}
  Label(const char* text) : Label(std::string_view(text)) {}
  Label(const Label& other) : p_(other.p_) {  // inline: records copy labels by the thousand
    if (other.owned()) p_ = own_copy(other.str());
  }
  Label(Label&& other) noexcept : p_(other.p_) { other.p_ = empty_bits(); }
  Label& operator=(const Label& other) {
    if (this != &other && p_ != other.p_) *this = Label(other);
    return *this;
  }
  Label& operator=(Label&& other) noexcept {
    if (this != &other) {
      release();
      p_ = other.p_;
      other.p_ = empty_bits();
    }
    return *this;
  }
  ~Label() { release(); }

  const std::string& str() const noexcept { return *reinterpret_cast<const std::string*>(p_ & ~kOwned); }
  std::string_view view() const noexcept { return str(); }
  operator const std::string&() const noexcept { return str(); }
  operator std::string_view() const noexcept { return str(); }
  bool empty() const noexcept { return str().empty(); }
  std::size_t size() const noexcept { return str().size(); }
  const char* data() const noexcept { return str().data(); }
  const char* c_str() const noexcept { return str().c_str(); }
  char operator[](std::size_t i) const noexcept { return str()[i]; }
  void clear() { *this = Label(); }
  // Whether the text is held by the label itself rather than interned (for tests).
  bool owned() const noexcept { return (p_ & kOwned) != 0; }
  // How many texts are interned (for tests and benchmarks).
  static std::size_t interned_texts();

  friend bool operator==(const Label& a, const Label& b) noexcept { return a.p_ == b.p_ || a.str() == b.str(); }
  template <class T>
  requires(!std::same_as<T, Label> && std::convertible_to<const T&, std::string_view>) friend bool operator==(
      const Label& a, const T& b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const Label& a, const Label& b) noexcept { return a.view() <=> b.view(); }
  template <class T>
  requires(!std::same_as<T, Label> && std::convertible_to<const T&, std::string_view>) friend std::strong_ordering
  operator<=>(const Label& a, const T& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& os, const Label& label);

 private:
  static constexpr std::uintptr_t kOwned = 1;
  static std::uintptr_t empty_bits() noexcept;
  static std::uintptr_t own_copy(std::string_view text);
  void release() noexcept {
    if (owned()) delete reinterpret_cast<const std::string*>(p_ & ~kOwned);
  }
  std::uintptr_t p_;  // an interned std::string, or with kOwned set one of the label's own
};

}  // namespace interned_text

template <>
struct std::hash<interned_text::Label> {
  std::size_t operator()(const interned_text::Label& l) const noexcept {
    return std::hash<std::string_view>()(l.view());
  }
};
