// The one-pass reader of records beside the tree reader, over the records of sync lines that come
// from other devices: on any bytes both give the same record or the same error text, and the
// direct road never takes a text the tree road refuses. The extension members read once answer
// the apply's questions as the text forms do. A record read over whatever the earlier inputs left
// in it reads as a fresh one does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/json/direct_read.h"
#include "core/tarnwick-core/e2e/key_records_json.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/sync_records_json.h"

namespace {

template <class T>
void roads_agree(std::string_view text) {
  const auto tree = tw::json::from_text<T>(text);
  const auto direct = tw::json::from_text_direct<T>(text);
  if (tree.has_value() != direct.has_value()) std::abort();
  if (tree.has_value() && !(*tree == *direct)) std::abort();
  if (!tree.has_value() && tree.error().text() != direct.error().text()) std::abort();
  if (!tree.has_value() && tw::json::read_direct<T>(text).has_value()) std::abort();
}

// Read into one record kept from input to input: what a fresh record reads, or declined alike.
template <class T>
void read_over_kept(std::string_view text) {
  static T kept;
  const std::optional<T> fresh = tw::json::read_direct<T>(text);
  if (tw::json::read_direct_into(text, kept) != fresh.has_value()) std::abort();
  if (fresh && !(kept == *fresh)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  roads_agree<sync::Body>(text);
  roads_agree<LineExt>(text);
  roads_agree<sync::HealNeed>(text);
  read_over_kept<sync::Body>(text);
  read_over_kept<LineExt>(text);
  read_over_kept<sync::HealNeed>(text);
  for (uint64_t v : {1u, 2u, 3u}) {
    const PulledLineExt ext = read_pulled_line_ext(v, text);
    if (body_version_readable(v, ext) != body_version_readable(v, text)) std::abort();
    if (line_is_sealed(ext) != line_is_sealed(text)) std::abort();
  }
  return 0;
}
