// A service file of the credential store as it may lie on disk. Reading never crashes or hangs.
// A file that reads gives each item it lists through a read; adding an item and removing it
// again keeps every other item and value, and leaves the file in the store's one form, which a
// later write leaves byte for byte. A file that does not read refuses reads and writes alike, and
// a refused write leaves the file as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/secret_store.h"
#include "fuzz/scratch_files.h"

namespace {

using tw::platform::SecretStore;

constexpr std::string_view kService = "Tarnwick v2";
constexpr std::string_view kAddedItem = "fuzz added item";
// Each read parses the whole file again: past this many items the reads only slow the search,
// and the names alone are compared.
constexpr std::size_t kItemsRead = 16;

using ItemValues = std::map<std::string, std::string, std::less<>>;

// The items, with their values when `with_values`, as the store reads them; nothing when the
// store refuses them.
std::optional<ItemValues> read_all(const SecretStore& store, bool with_values) {
  const auto names = store.items(kService);
  if (!names) return std::nullopt;
  ItemValues out;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    if (i > 0 && name <= (*names)[i - 1]) std::abort();  // byte order, each name once
    std::string value;
    if (with_values) {
      const auto read = store.read(kService, name);
      if (!read || !*read) std::abort();
      value = **read;
    }
    out.emplace(name, std::move(value));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = scratch_folder("credentials");
  static const std::filesystem::path file = folder / "Tarnwick%20v2.secrets";
  SecretStore store(folder);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  put_scratch_file(file, bytes);

  const auto names = store.items(kService);
  const bool with_values = names && names->size() <= kItemsRead;
  const std::optional<ItemValues> before = read_all(store, with_values);
  if (!before) {
    if (store.read(kService, kAddedItem)) std::abort();
    if (store.write(kService, kAddedItem, "value")) std::abort();
    if (store.remove(kService, kAddedItem)) std::abort();
    if (scratch_file_bytes(file) != bytes) std::abort();
    return 0;
  }
  if (before->contains(kAddedItem)) return 0;

  if (!store.write(kService, kAddedItem, "value")) std::abort();
  auto with_added = read_all(store, with_values);
  if (!with_added) std::abort();
  const auto added = store.read(kService, kAddedItem);
  if (!added || *added != "value") std::abort();
  with_added->erase(std::string(kAddedItem));
  if (*with_added != *before) std::abort();

  if (!store.remove(kService, kAddedItem)) std::abort();
  if (read_all(store, with_values) != before) std::abort();
  if (before->empty()) return 0;

  const std::optional<std::string> one_form = scratch_file_bytes(file);
  const std::string& first = before->begin()->first;
  const auto value = store.read(kService, first);
  if (!value || !*value || !store.write(kService, first, **value)) std::abort();
  if (scratch_file_bytes(file) != one_form) std::abort();
  return 0;
}
