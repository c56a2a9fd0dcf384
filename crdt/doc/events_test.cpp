/*
 * Checks how `EventDispatcher` orders, queues and survives deliveries, using a small container
 * tree and no document. Each test subscribes callbacks that record what reaches them, emits diffs
 * built by `Tree::diff_of`, and compares the record with the expected sequence or count. The
 * origin string of a diff serves as its label, so the tests can tell which one is being delivered.
 */
#include "crdt/doc/events.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vorn {
namespace {

// The members initialize in declaration order, and `add` uses `arena`, so `arena` must stay first;
// `map` must come before `text`, which takes it as its parent. `other` stands apart from that
// branch.
struct Tree {
  SharedArena arena;
  ContainerIdx map = add(ContainerID::root("m", ContainerType{ContainerKind::Map, 0}), std::nullopt);
  ContainerIdx text = add(ContainerID::normal(1, 0, ContainerType{ContainerKind::Text, 0}), map);
  ContainerIdx other = add(ContainerID::root("o", ContainerType{ContainerKind::List, 0}), std::nullopt);

  ContainerIdx add(const ContainerID& id, std::optional<ContainerIdx> parent) {
    ContainerIdx idx = *arena.register_container(id);
    arena.link_parent(idx, parent);
    return idx;
  }
  // Every touched container gets the same counter diff whatever its kind, since the tests look at
  // how many diffs arrive and at their origin, not at their content.
  static DocDiff diff_of(std::vector<ContainerIdx> touched, std::string origin) {
    DocDiff d;
    d.origin = InternalString(origin);
    for (ContainerIdx idx : touched) d.diffs.emplace_back(idx, EventDiff::counter(1));
    return d;
  }
};

TEST(DocEventDispatch, DiffsReachSubscribedAncestorsThenTheWholeDocument) {
  Tree t;
  EventDispatcher dispatcher(t.arena);
  std::vector<std::string> seen;
  auto name = [&](const ContainerEvent& e) { return e.target ? to_string(*e.target) : std::string("doc"); };
  // Subscribed before the map's callback yet expected last: the order comes from the dispatcher,
  // not from the order of subscription.
  auto whole = dispatcher.subscribe(std::nullopt, [&](const ContainerEvent& e) {
    seen.push_back(name(e) + " " + std::to_string(e.diffs.size()));
  });
  auto on_map = dispatcher.subscribe(t.map, [&](const ContainerEvent& e) {
    seen.push_back(name(e) + " " + std::to_string(e.diffs.size()));
  });
  dispatcher.emit_and_drain(Tree::diff_of({t.text, t.other}, "x"));
  // The text's diff reaches the map above it; the list has no subscriber on its way up.
  EXPECT_EQ(seen, (std::vector<std::string>{"cid:root-m:Map 1", "doc 2"}));
}

TEST(DocEventDispatch, ADiffEmittedFromACallbackWaitsForTheCurrentDelivery) {
  Tree t;
  EventDispatcher dispatcher(t.arena);
  std::vector<std::string> seen;
  bool nested = false;
  auto on_map = dispatcher.subscribe(t.map, [&](const ContainerEvent& e) {
    seen.push_back("map " + e.document_diff->origin.str());
    // Without this flag the queued diffs, which also reach the map, would make the callback emit
    // again without end.
    if (!nested) {
      nested = true;
      // The text has no subscriber of its own; this diff comes back to the same callback through
      // its parent, the map.
      dispatcher.emit_and_drain(Tree::diff_of({t.text}, "second"));
      dispatcher.emit_and_drain(Tree::diff_of({t.map}, "third"));
      seen.push_back("queued");
    }
  });
  auto whole = dispatcher.subscribe(std::nullopt, [&](const ContainerEvent& e) {
    seen.push_back("doc " + e.document_diff->origin.str());
  });
  dispatcher.emit_and_drain(Tree::diff_of({t.map}, "first"));
  EXPECT_EQ(seen, (std::vector<std::string>{"map first", "queued", "doc first", "map second", "doc second",
                                            "map third", "doc third"}));
}

TEST(DocEventDispatch, AThrowingSubscriberLetsTheOthersRunAndIsRaisedOnce) {
  Tree t;
  EventDispatcher dispatcher(t.arena);
  int calls = 0;
  auto bad = dispatcher.subscribe(t.map, [&](const ContainerEvent&) {
    ++calls;
    throw std::runtime_error("bad subscriber");
  });
  auto good = dispatcher.subscribe(std::nullopt, [&](const ContainerEvent&) { ++calls; });
  EXPECT_THROW(dispatcher.emit_and_drain(Tree::diff_of({t.map}, "")), std::runtime_error);
  EXPECT_EQ(calls, 2);
  // The list is not below the map, so the throwing callback is not run and the count goes from 2
  // to 3. That nothing is thrown shows the earlier exception was not kept for a later emit.
  EXPECT_NO_THROW(dispatcher.emit_and_drain(Tree::diff_of({t.other}, "")));
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace vorn
