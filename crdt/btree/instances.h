// The ten instances of the sequence tree, compiled once in instances.cpp: include this header
// (not the tree's own) to name one without instantiating the tree again.
#pragma once

#include "crdt/btree/btree.h"
#include "crdt/btree/caches.h"
#include "crdt/btree/delta_payloads.h"
#include "crdt/btree/list_elems.h"
#include "crdt/btree/rich_text_elems.h"
#include "crdt/btree/tracker_elems.h"

namespace vorn {

using ListDeltaRope = BTree<ListDeltaItem, DeltaLen>;
using TextDeltaRope = BTree<TextDeltaItem, DeltaLen>;
using RichtextDeltaRope = BTree<RichtextDeltaItem, DeltaLen>;
using ListStateTree = BTree<ListItem, Len64Cache>;
using StyleRangeTree = BTree<StyleRangeElem, Len64Cache>;
using TreeChildrenTree = BTree<TreeChildElem, TreeChildCache>;
using MovableListTree = BTree<MovableListItem, MovableListCache>;
using CrdtRope = BTree<FugueSpan, CrdtRopeCache>;
using RichtextRope = BTree<RichtextStateChunk, PosCache>;
using IdToCursorTree = BTree<IdToCursorFragment, Len32Cache>;

extern template class BTree<ListDeltaItem, DeltaLen>;
extern template class BTree<TextDeltaItem, DeltaLen>;
extern template class BTree<RichtextDeltaItem, DeltaLen>;
extern template class BTree<ListItem, Len64Cache>;
extern template class BTree<StyleRangeElem, Len64Cache>;
extern template class BTree<TreeChildElem, TreeChildCache>;
extern template class BTree<MovableListItem, MovableListCache>;
extern template class BTree<FugueSpan, CrdtRopeCache>;
extern template class BTree<RichtextStateChunk, PosCache>;
extern template class BTree<IdToCursorFragment, Len32Cache>;

}  // namespace vorn
