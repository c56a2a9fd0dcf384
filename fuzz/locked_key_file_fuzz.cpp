// The locked key file locked.key as it may lie in a data folder, and a key text as the
// environment or the keychain hands it over. Reading never crashes or hangs; a key is found only
// for the key id the file's line names; a key found is written by the key file's writer into a
// file that reads back to the same key, in the writer's one form; a key text that reads is written
// as hexadecimal that reads back to the same key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/tarnwick-core/locked/locked_key.h"
#include "fuzz/scratch_files.h"

namespace {

using tw::core::LockedKey;

// A key id as the engine makes them; the bytes given name it as often as not.
constexpr std::string_view kAccountKeyId = "0196b7a2-5c1e-7d3f-9a41-2f8e6b0c4d17";

bool is_key_file_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The key id the file's line names: what comes before the first colon once leading white space
// is skipped; the whole text when there is no colon.
std::string_view named_key_id(std::string_view text) {
  while (!text.empty() && is_key_file_space(text.front())) text.remove_prefix(1);
  return text.substr(0, text.find(':'));
}

void check_written_key_reads_back(std::string_view key_id, const LockedKey& key) {
  static const std::filesystem::path written = scratch_folder("written");
  if (!tw::core::write_locked_key_file(written, key_id, key)) std::abort();
  const auto again = tw::core::read_locked_key_file(written, key_id);
  if (!again || *again != key) std::abort();
  const auto text = scratch_file_bytes(written / tw::core::kLockedKeyFileName);
  if (!text || *text != std::string(key_id) + ":" + tw::core::locked_key_hex(key) + "\n") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto key = tw::core::parse_locked_key_hex(bytes)) {
    if (tw::core::parse_locked_key_hex(tw::core::locked_key_hex(*key)) != key) std::abort();
  }

  static const std::filesystem::path folder = scratch_folder("read");
  put_scratch_file(folder / tw::core::kLockedKeyFileName, bytes);
  const std::string_view named = named_key_id(bytes);
  for (const std::string_view key_id : {kAccountKeyId, named}) {
    const auto key = tw::core::read_locked_key_file(folder, key_id);
    if (!key) continue;
    if (key_id != named) std::abort();
    check_written_key_reads_back(key_id, *key);
  }
  return 0;
}
