// Whether changes carry operations on sequence-like containers, which an import treats apart
// from map and counter edits: asked of an incoming batch and of the changes held back.
#pragma once

#include "crdt/change/change.h"
#include "crdt/oplog/pending_changes.h"

namespace vorn {

// With `movable_only`, whether the change moves or sets an element of a movable list; else
// whether it holds any operation on a list, text, tree or movable list.
bool change_touches_sequence(const Change& change, bool movable_only);

// The same question of every held-back change, stopping at the first that answers yes.
bool pending_changes_have_kind(const PendingChanges& pending, bool movable_only);

}  // namespace vorn
