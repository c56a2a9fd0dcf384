// Reads arbitrary bytes as a Text container's stored entry handed over in pieces, as a large
// value is while its block is decompressed. What the piece-by-piece reading gives must be what
// the usual reading of the whole entry gives (the same text, a wrapper with the same lengths and
// bytes), and where the usual reading fails the pieces must give nothing; anything else stops
// the program. The same bytes are also checked as UTF-8 in those pieces, which must answer as the
// check of the whole. A reading that only checks must decline the same entries and give the same
// text as a view of the entry. The first byte picks the size of the pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crdt/common/utf8.h"
#include "crdt/state/container_store/container_wrapper.h"

namespace {

using vorn::ByteSpan;

const vorn::ContainerIdx kText = vorn::ContainerIdx::make(0, vorn::ContainerType{vorn::ContainerKind::Text});

void judge_checker(ByteSpan bytes, std::size_t piece) {
  vorn::Utf8Checker check;
  std::vector<std::uint8_t> copy(bytes.size());
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    check.add(bytes.subspan(at, n), copy.data() + at);
  }
  const auto pieces = check.finish();
  const auto whole = vorn::checked_utf8_lengths(bytes);
  if (pieces.has_value() != whole.has_value()) std::abort();
  if (!pieces) return;
  if (pieces->chars != whole->chars || pieces->utf16 != whole->utf16) std::abort();
  if (!std::equal(copy.begin(), copy.end(), bytes.begin())) std::abort();
}

void judge_entry(const vorn::Bytes& entry, std::size_t piece) {
  vorn::TextEntryReader read;
  vorn::LargeValueReader& as_read = read;
  for (std::size_t at = 0; at < entry.size(); at += piece)
    as_read.read(entry.span().subspan(at, std::min(piece, entry.size() - at)));
  auto made = vorn::ContainerWrapper::new_text_from_read(entry, std::move(read));
  auto usual = vorn::ContainerWrapper::new_from_bytes(entry);
  if (!usual) {
    if (made) std::abort();
    return;
  }
  auto value = usual->get_value(kText, 1);
  if (!made) return;
  if (!value || !value->is(vorn::VornValue::Kind::String) || value->as_string() != made->second) std::abort();
  vorn::ContainerWrapper& w = made->first;
  if (w.encode() != entry) std::abort();
  if (w.text_len_utf16(kText, 1).value() != usual->text_len_utf16(kText, 1).value()) std::abort();
  if (w.text_len_unicode(kText, 1).value() != usual->text_len_unicode(kText, 1).value()) std::abort();
  const bool decoded = w.decode_state(kText, 1).has_value();
  if (decoded != usual->decode_state(kText, 1).has_value()) std::abort();
  if (decoded && w.encode() != usual->encode()) std::abort();
}

// Checking without copying declines what checking and copying declines, and hands over the text
// where the entry holds it.
void judge_check_only(const vorn::Bytes& entry, std::size_t piece) {
  vorn::TextEntryReader copy, check(vorn::TextEntryReader::Out::CheckOnly);
  for (std::size_t at = 0; at < entry.size(); at += piece) {
    const ByteSpan part = entry.span().subspan(at, std::min(piece, entry.size() - at));
    static_cast<vorn::LargeValueReader&>(copy).read(part);
    static_cast<vorn::LargeValueReader&>(check).read(part);
  }
  auto copied = vorn::ContainerWrapper::new_text_from_read(entry, std::move(copy));
  auto made = vorn::ContainerWrapper::new_text_from_read(entry, std::move(check));
  if (copied.has_value() != made.has_value()) std::abort();
  if (!made) return;
  if (!made->second.empty()) std::abort();
  auto text = made->first.text_bytes(kText, 1);
  if (!text || !*text || (*text)->view() != copied->second) std::abort();
  const auto* start = entry.data();
  if ((*text)->data() < start || (*text)->data() + (*text)->size() > start + entry.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const ByteSpan rest(data + 1, size - 1);
  judge_checker(rest, piece);
  judge_entry(vorn::Bytes::copy(rest), piece);
  judge_check_only(vorn::Bytes::copy(rest), piece);
  return 0;
}
