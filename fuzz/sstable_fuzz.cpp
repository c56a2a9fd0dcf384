// Imports arbitrary bytes as a sorted table (with and without checksums) and reads everything
// the import accepts: scans from both ends, point reads and an export.
#include <cstddef>
#include <cstdint>

#include "crdt/kv_store/kv_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  for (bool checked : {true, false}) {
    MemKvStore store;
    const Bytes bytes = Bytes::copy({data, size});
    if (!(checked ? store.import_all(bytes) : store.import_all_unchecked(bytes))) continue;
    auto it = store.scan(Bound::unbounded(), Bound::unbounded());
    bool back = false;
    while ((back = !back) ? it->next_back() : it->next()) {
    }
    (void)store.get(as_bytes("key"));
    store.set(as_bytes("m"), Bytes::from("v"));
    (void)store.export_all();
  }
  return 0;
}
