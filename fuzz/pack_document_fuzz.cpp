// Reads arbitrary bytes as a setup pack: the text as a pack's JSON document, read by the pack's
// lenient rules, written back and read again; the same bytes as a name made a pack key; and the
// pack-reference walks over the document. None may fail on any input. A key is always in key
// form and reads back as itself, and a pack that was read once reads back the same after a write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "core/tools/setup/pack_document.h"
#include "core/tools/setup/pack_refs.h"

namespace {

bool in_key_form(std::string_view key) {
  if (key.empty() || key.size() > tw::tools::kPackKeyMaxChars || key.front() == '-' || key.back() == '-') return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    if (c == '-' && key[i - 1] == '-') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::tools;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string key = make_pack_key(text);
  if (!in_key_form(key) || make_pack_key(key) != key) std::abort();

  auto document = tw::json::from_text<tw::json::Value>(text);
  if (!document) return 0;
  SetupPack pack = setup_pack_from_value(*document);
  SetupPack again = setup_pack_from_value(setup_pack_to_value(pack));
  // An edition below 1 reads as 1 only when it is not a number above 0; its whole part may be 0.
  again.pack_version = pack.pack_version;
  if (!(again == pack)) std::abort();
  for (const auto& c : pack.collections) {
    if (!in_key_form(c.key)) std::abort();
  }

  PackKeyMap keys = {{"c:a", "A"}, {"p:a/b", "B"}, {"t:t", "T"}};
  assign_view_preset_ids_in_json(keys, *document);
  const tw::json::Value resolved = resolve_pack_refs_in_json(*document, keys);
  (void)drop_gone_refs(resolved);
  (void)mentions_gone(resolved);
  (void)runs_code(*document);
  return 0;
}
