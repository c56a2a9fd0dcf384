#include "core/json/sink.h"

#include <algorithm>

namespace tw::json {

void TextSink::grow(size_t more) {
  const size_t used = size();
  // At least doubled, so that a long text is moved only a few times.
  const size_t length = std::max({used + more, 2 * text_.size(), size_t{256}});
  // The new room is not filled: every byte of it is written before the text is read. The
  // callback is handed a length of its own (in this standard library, the capacity the text
  // grew to), which need not be the one asked for, so the one asked for is kept.
  text_.resize_and_overwrite(length, [length](char*, size_t) { return length; });
  at_ = text_.data() + used;
  end_ = text_.data() + text_.size();
}

char* TextSink::escaped_rest(std::string_view s) {
  // Each escape and the plain bytes after it, in room made for them and the rest of the text.
  while (true) {
    char* p = write_escape(start(kMaxEscapeText + s.size()), static_cast<unsigned char>(s[0]));
    s.remove_prefix(1);
    const size_t plain = copy_plain(p, s);
    p += plain;
    s.remove_prefix(plain);
    if (s.empty()) return p;
    ended_part(p);
  }
}

}  // namespace tw::json
