// The words the chat word index keeps of a message, from its parts_json text, which sync brings
// from other devices. Reading never crashes, and what it gives is what the index's tokenizer and
// discovery's match text need: words of no blank, ASCII punctuation or quote, joined with single
// blanks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/vector/chat_search_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string words = tw::core::chat_message_index_words(text);
  std::vector<std::string_view> split;
  size_t start = 0;
  for (size_t i = 0; i <= words.size(); ++i) {
    if (i < words.size() && words[i] != ' ') continue;
    split.push_back(std::string_view(words).substr(start, i - start));
    start = i + 1;
  }
  if (words.empty()) return 0;
  for (std::string_view w : split) {
    if (w.empty()) __builtin_trap();
    for (unsigned char c : w) {
      const bool ascii_word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      if (c < 0x80 && !ascii_word) __builtin_trap();
    }
  }
  (void)tw::core::chat_message_words_same_for_all(text);
  return 0;
}
