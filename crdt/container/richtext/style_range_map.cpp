/*
 * Keeps the styles of a text as a run-length map in a B-tree, where a position is found by summing
 * run lengths. Before the first annotate, insert and remove return without touching the tree, so
 * the map stays one long unstyled run. Afterwards they must be called for every edit at the same
 * positions, or later look-ups read the wrong run. insert and styles_for_insert apply the same
 * boundary rule, one changing the map and the other only asking.
 */
#include "crdt/container/richtext/style_range_map.h"

namespace vorn {

// Pairs with the extern template in the header: the tree's code is generated here once and other
// includers link to it.
template class BTree<StyleRun, Len64Cache>;

namespace {
std::uint64_t run_len(const Len64Cache& c) { return static_cast<std::uint64_t>(c.len); }
}  // namespace

StyleRangeMap::StyleRangeMap() { tree_.push(StyleRun{{}, kTailLen}); }

std::optional<TreeCursor> StyleRangeMap::cursor_at(std::uint64_t pos) const {
  auto q = tree_.query_by_finder(pos, run_len);
  if (!q) return std::nullopt;
  return q->cursor;
}

void StyleRangeMap::annotate(std::uint64_t start, std::uint64_t end, const SharedStyleOp& style,
                             const std::function<void(const Styles&, std::uint64_t)>& piece) {
  // Set before the empty-range test, so even an empty annotate makes later insert and remove calls
  // change the map.
  has_style_ = true;
  if (start >= end) return;
  auto s = cursor_at(start);
  auto e = cursor_at(end);
  check(s && e, "a style range lies outside the style map");
  tree_.update_range(*s, *e, [&](StyleRun& run) {
    add_style(run.styles, style);
    if (piece) piece(run.styles, run.len);
  });
}

Styles StyleRangeMap::insert(std::uint64_t pos, std::uint64_t len) {
  if (!has_style_ || len == 0) return {};
  // Nothing lies to the left of position 0, so there is no style both sides could share and the
  // new positions are unstyled.
  if (pos == 0) {
    tree_.prepend(StyleRun{{}, len});
    return {};
  }
  if (pos >= total_len()) {
    tree_.push(StyleRun{{}, len});
    return {};
  }
  TreeCursor c = *cursor_at(pos);
  // An offset above 0 means both sides are the same run, so it grows in place without a split: one
  // position put at 3 into the run [2, 5) makes its length 4.
  if (c.offset > 0) {
    Styles styles = tree_.get_elem(c.leaf)->styles;
    tree_.modify_leaf(c.leaf, [&](StyleRun& run) {
      run.len += len;
      return StyleRunTree::ChangeReport{true, std::nullopt, std::nullopt};
    });
    return styles;
  }
  auto before = tree_.leaf_before(c.leaf);
  check(before.has_value(), "a style map position has no run before it");
  // A copy, because intersect_styles narrows its first argument and the left neighbour must keep
  // its own styles.
  Styles styles = tree_.get_elem(before->leaf)->styles;
  intersect_styles(styles, tree_.get_elem(c.leaf)->styles);
  tree_.insert_at_cursor(c, StyleRun{styles, len});
  return styles;
}

void StyleRangeMap::remove(std::uint64_t start, std::uint64_t end) {
  if (!has_style_ || start >= end) return;
  auto s = cursor_at(start);
  auto e = cursor_at(end);
  check(s && e, "a removed range lies outside the style map");
  tree_.drain(*s, *e).finish();
}

StyleMeta StyleRangeMap::styles_for_insert(std::uint64_t index) const {
  if (index == 0 || !has_style_) return {};
  auto c = cursor_at(index);
  if (!c) return {};
  const Styles& here = tree_.get_elem(c->leaf)->styles;
  if (c->offset > 0) return style_meta_from_styles(here);
  auto before = tree_.leaf_before(c->leaf);
  if (!before) return style_meta_from_styles(here);
  Styles shared = tree_.get_elem(before->leaf)->styles;
  intersect_styles(shared, here);
  return style_meta_from_styles(shared);
}

std::uint64_t StyleRangeMap::remove_style_before(const SharedStyleOp& style, std::uint64_t pos) {
  auto c = cursor_at(pos);
  if (!c || c->offset >= tree_.get_elem(c->leaf)->len) return pos + 1;
  std::uint64_t visited = 0;
  std::optional<LeafIndex> leaf = c->leaf;
  while (leaf) {
    StyleRun& run = *tree_.get_elem_mut(*leaf);
    // Counted before the style is looked for, so the run that stops the walk is included in the
    // result.
    visited += run.len;
    auto key = run.styles.find(style->key);
    if (key == run.styles.end()) break;
    bool held = key->second.erase(style) > 0;
    // A key with no ops left is dropped, so a run that lost its last style has an empty map.
    if (key->second.empty()) run.styles.erase(key);
    if (!held) break;
    auto before = tree_.leaf_before(*leaf);
    leaf = before ? std::optional<LeafIndex>(before->leaf) : std::nullopt;
  }
  return pos + 1 - visited;
}

const Styles* StyleRangeMap::styles_at(std::uint64_t pos) const {
  auto c = cursor_at(pos);
  if (!c) return nullptr;
  const StyleRun& run = *tree_.get_elem(c->leaf);
  // A cursor may rest at the very end of a run, where it covers no position.
  if (c->offset >= run.len) return nullptr;
  return &run.styles;
}

void StyleRangeMap::for_each_run(const std::function<void(const Styles&, std::uint64_t)>& f) const {
  tree_.for_each([&](LeafIndex, const StyleRun& run) { f(run.styles, run.len); });
}

}  // namespace vorn
