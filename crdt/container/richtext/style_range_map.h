// Which styles cover which entity positions of a text: a run-length map over the positions of
// the rope (a character counts 1, a style anchor counts 1). It starts as one unstyled run longer
// than any text, so every position query lands in a run; once the first style is laid on it
// (`has_style`), every insertion and removal of the text must be told to it at the same entity
// positions, so that its first positions mirror the text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crdt/btree/btree.h"
#include "crdt/btree/caches.h"
#include "crdt/text/style_op.h"

namespace vorn {

// One run of positions that share their styles.
struct StyleRun {
  Styles styles;
  std::uint64_t len = 0;

  std::uint64_t rle_len() const { return len; }
  Len64Cache elem_cache() const { return Len64Cache{static_cast<std::int64_t>(len)}; }
  Len64Cache::Diff new_elem_diff() const { return Len64Cache::Diff{static_cast<std::int64_t>(len)}; }
  bool can_join(const StyleRun& right) const { return same_styles(styles, right.styles); }
  void join_back(StyleRun&& right) { len += right.len; }
  void join_front(StyleRun&& left) { len += left.len; }
  StyleRun cut_at(std::uint64_t offset) {
    StyleRun right{styles, len - offset};
    len = offset;
    return right;
  }
  std::optional<StyleRun> absorb_at(std::uint64_t, StyleRun&& e) { return std::move(e); }
  std::string debug() const { return "Elem { len: " + std::to_string(len) + " }"; }
};

using StyleRunTree = BTree<StyleRun, Len64Cache>;
extern template class BTree<StyleRun, Len64Cache>;

class StyleRangeMap {
 public:
  // 2^62 − 1: the unstyled tail that no text reaches.
  static constexpr std::uint64_t kTailLen = (std::uint64_t{1} << 62) - 1;

  StyleRangeMap();

  bool has_style() const { return has_style_; }

  // Adds `style` to every position of [start, end); `piece`, when given, sees each touched run's
  // new styles and length in position order.
  void annotate(std::uint64_t start, std::uint64_t end, const SharedStyleOp& style,
                const std::function<void(const Styles&, std::uint64_t)>& piece = {});

  // Makes room for `len` new positions at `pos` and returns the styles they take: the run's own
  // inside a run, what both neighbours share at a boundary.
  Styles insert(std::uint64_t pos, std::uint64_t len);

  void remove(std::uint64_t start, std::uint64_t end);

  // The styles text inserted at `index` would take, without changing the map.
  StyleMeta styles_for_insert(std::uint64_t index) const;

  // Takes `style` out of the runs that end at `pos`, walking back while they carry it; returns
  // pos + 1 minus the lengths visited (wrapping), at or before where the style's run began.
  std::uint64_t remove_style_before(const SharedStyleOp& style, std::uint64_t pos);

  // The styles covering one position (empty past the map).
  const Styles* styles_at(std::uint64_t pos) const;

  // The runs in order, the tail included.
  void for_each_run(const std::function<void(const Styles&, std::uint64_t)>& f) const;

  std::uint64_t total_len() const { return static_cast<std::uint64_t>(tree_.tree_cache().len); }

 private:
  std::optional<TreeCursor> cursor_at(std::uint64_t pos) const;
  StyleRunTree tree_;
  bool has_style_ = false;
};

}  // namespace vorn
