// Reading a rich-text rope position by position without a descent from the root each time:
// `EntityCursorCache` answers a rising run of entity indexes with their Unicode positions,
// reusing the element of its last full lookup while the indexes stay inside it; and
// `collect_style_run` records the style runs an annotation passes, with their ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "crdt/btree/instances.h"
#include "crdt/text/style_op.h"

namespace vorn {

// Borrows the rope, which must not change while the cache lives. Indexes must not fall below
// the one of the last full lookup (a fault).
class EntityCursorCache {
 public:
  explicit EntityCursorCache(const RichtextRope& rope) : rope_(rope) {}

  std::uint64_t unicode_index_of(std::uint64_t entity_index);

 private:
  struct Last {
    LeafIndex leaf;
    std::uint64_t offset = 0;
    std::uint64_t entity_index = 0;
    std::uint64_t unicode_index = 0;
    std::uint64_t leaf_len = 0;
  };
  const RichtextRope& rope_;
  std::optional<Last> last_;
};

struct StyleRunRecord {
  Styles styles;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Appends the run [*offset, *offset + len) with its styles and moves `*offset` past it.
void collect_style_run(std::uint64_t* offset, std::vector<StyleRunRecord>& out, const Styles& styles,
                       std::uint64_t len);

}  // namespace vorn
