// Whatever a credential store holds, read back as this computer's secrets: the input is the
// stored text of an engine key item and of the device's sync key (another program, or a damaged
// store, may have written anything there), and, through the credential store's files, a value
// written and read again. The readers never crash; an engine key that reads, stored again, reads
// back as the same bytes; a sync key that loads loads again as the same key, and text that is
// not base64 is replaced by a key that then loads; a value the store takes reads back unchanged,
// and one over the UTF-16 limit is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/secret_store.h"
#include "core/sync-client/credential_items.h"
#include "fuzz/scratch_files.h"

namespace {

using namespace tw;

class FuzzMemoryStore final : public sync_client::SecretStore {
 public:
  sync_client::CredentialRead get(std::string_view key) override {
    const auto found = items.find(std::string(key));
    if (found == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  bool set(std::string_view key, std::string_view value) override {
    items[std::string(key)] = std::string(value);
    return true;
  }
  void remove(std::string_view key) override { items.erase(std::string(key)); }

  std::map<std::string, std::string> items;
};

constexpr std::string_view kFuzzDevice = "dev-fuzz";

void read_engine_key(std::string_view stored) {
  auto store = std::make_shared<FuzzMemoryStore>();
  store->items["db-key:" + std::string(kFuzzDevice)] = std::string(stored);
  sync_client::KeyStore keys(std::string(kFuzzDevice), store);
  auto bytes = keys.get("db-key");
  if (!bytes) std::abort();  // the store itself never fails here
  if (!*bytes) return;
  if (!keys.set("db-key", **bytes)) std::abort();
  auto again = keys.get("db-key");
  if (!again || !*again || **again != **bytes) std::abort();
}

void load_sync_key(std::string_view stored) {
  FuzzMemoryStore store;
  const std::string item = sync_client::sync_key_item_name(kFuzzDevice);
  store.items[item] = std::string(stored);
  auto key = sync_client::load_or_make_sync_key(store, kFuzzDevice);
  if (!key) {
    // A refused key stays as it was.
    if (store.items[item] != stored) std::abort();
    return;
  }
  auto again = sync_client::load_or_make_sync_key(store, kFuzzDevice);
  if (!again || again->public_key() != key->public_key()) std::abort();
}

void write_and_read(std::string_view value) {
  static const std::filesystem::path folder = scratch_folder("credential_items");
  std::error_code ignored;
  std::filesystem::remove_all(folder / "store", ignored);
  platform::SecretStore store(folder / "store");
  const bool kept = sync_client::credential_set(store, "fuzz-item", value);
  if (sync_client::utf16_byte_length(value) > sync_client::kMaxCredentialValueBytes) {
    if (kept) std::abort();
    return;
  }
  if (!kept) return;  // the store's own file may refuse a value (a NUL byte, say)
  auto read = sync_client::credential_get(store, "fuzz-item");
  if (!read || !*read || **read != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_engine_key(text);
  load_sync_key(text);
  write_and_read(text);
  (void)sync_client::utf16_byte_length(text);
  return 0;
}
