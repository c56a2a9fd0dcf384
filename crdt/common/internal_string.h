// Short texts that recur throughout a document (map keys, root names, style keys), stored once.
// Texts of up to 7 bytes live inline in one word; longer ones are shared through one process-wide
// interner, so equal long texts share one heap copy and copying never copies text. Equality,
// order and hashing look at the bytes only, never at which form or which copy holds them.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

class InternalString {
 public:
  InternalString() = default;  // the empty text, inline
  InternalString(std::string_view text);  // NOLINT: texts convert freely
  InternalString(const char* text) : InternalString(std::string_view(text)) {}  // NOLINT
  InternalString(const std::string& text) : InternalString(std::string_view(text)) {}  // NOLINT
  InternalString(const InternalString& other);
  InternalString(InternalString&& other) noexcept : word_(other.word_), shared_(other.shared_) {
    other.word_ = kEmptyWord;
    other.shared_ = nullptr;
  }
  InternalString& operator=(const InternalString& other);
  InternalString& operator=(InternalString&& other) noexcept;
  ~InternalString() { release(); }

  std::string_view as_str() const;
  std::string str() const { return std::string(as_str()); }
  bool is_inline() const { return shared_ == nullptr; }
  // The inline word (header byte, then up to seven text bytes); meaningful for inline texts.
  std::uint64_t inline_word() const { return word_; }
  // Identity of the shared copy, for tests of the interner; null for inline texts.
  const void* shared_identity() const { return shared_; }

  friend bool operator==(const InternalString& a, const InternalString& b) { return a.as_str() == b.as_str(); }
  friend std::strong_ordering operator<=>(const InternalString& a, const InternalString& b) {
    // Unsigned bytes, the shorter first when one is a prefix of the other.
    return a.as_str().compare(b.as_str()) <=> 0;
  }

  struct Shared {
    std::atomic<std::uint64_t> count;
    std::size_t len;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
  };

 private:
  static constexpr std::uint64_t kEmptyWord = 0x01;
  void release();
  std::uint64_t word_ = kEmptyWord;
  Shared* shared_ = nullptr;
};

// The interner's bookkeeping, for tests and diagnostics.
struct InternerStats {
  std::size_t entries = 0;
  std::size_t capacity = 0;
  std::uint64_t sweep_threshold = 0;
};
InternerStats interner_stats();
// Lets a test reach the sweep without interning 65,536 texts; the threshold still doubles after
// each sweep.
void set_interner_sweep_threshold_for_test(std::uint64_t threshold);

std::string debug_text(const InternalString& s);  // InternalString("key")

}  // namespace vorn
