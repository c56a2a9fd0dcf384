// Building the folder worker's model of the account from one whole-account read of 100,000
// entries (seeded: values, tag, relation and file members, documents linking attachments,
// chats whose messages name entries and attachments, a few private entries), beside the raw
// work underneath: moving the same snapshot's rows into plain unordered maps keyed by id. The
// raw side leaves out what makes the model: the derived maps (children, relation
// back-references, document links and their back-references, each document scanned for links),
// the ordered inner maps and lists, and the scan for sealed chats and left-out attachments.
//
// The snapshot is made once; each iteration copies it outside the timing, because both sides
// consume it. The scan for sealed chats, part of the build, is also timed alone, as each write
// pass runs it. Memory is counted by the bytes allocated through operator new: `peak_mb` is the
// most held during the timed work beyond what the copied snapshot held, `kept_mb` what the
// result holds once the snapshot is gone.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/counted_new.h"
#include "bench/ratio_reporter.h"
#include "core/folder/model/folder_model.h"
#include "core/folder/model/sealed_sets.h"
#include "core/tarnwick-core/model/row_change.h"

namespace {

using namespace tw;
using namespace tw::core;

constexpr int kEntries = 100000;
constexpr int kCollections = 20;
constexpr int kAttachments = 10000;
constexpr int kTags = 200;
constexpr int kChats = 500;
constexpr int kMessagesPerChat = 10;

std::string bench_id(int kind, int n) { return fmt::format("0190{:04x}-0000-7000-8000-{:012x}", kind, n); }

// The seeded account. Each collection has a text, a number, a tags, a relation, a media and a
// document property.
AccountSnapshot make_snapshot() {
  std::mt19937_64 rng(54);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  AccountSnapshot s;
  s.seq = 1;
  enum Kind { kCollection = 1, kProperty, kEntry, kTag, kAttachment, kChat, kMessage };
  for (int c = 0; c < kCollections; ++c) {
    CollectionRow row;
    row.id = bench_id(kCollection, c);
    row.name = fmt::format("Collection {}", c);
    row.hidden = c == kCollections - 1;
    if (c % 4 == 0) row.description = fmt::format("Cover ![](twk://attachment/{})", bench_id(kAttachment, c));
    s.collections.push_back(std::move(row));
    static constexpr PropertyKind kKinds[] = {PropertyKind::Text,     PropertyKind::Number, PropertyKind::Tags,
                                              PropertyKind::Relation, PropertyKind::Media,  PropertyKind::Document};
    for (int k = 0; k < 6; ++k) {
      PropertyRow p;
      p.id = bench_id(kProperty, c * 6 + k);
      p.collection_id = bench_id(kCollection, c);
      p.name = fmt::format("P{}", k);
      p.kind = kKinds[k];
      p.order_key = fmt::format("a{}", k);
      s.properties.push_back(std::move(p));
    }
  }
  for (int t = 0; t < kTags; ++t) {
    TagRow tag;
    tag.id = bench_id(kTag, t);
    tag.name = fmt::format("Tag {}", t);
    s.tags.push_back(std::move(tag));
    PropertyTagRow option;
    option.property_id = bench_id(kProperty, (t % kCollections) * 6 + 2);
    option.tag_id = bench_id(kTag, t);
    option.order_key = fmt::format("a{}", t);
    s.property_tags.push_back(std::move(option));
  }
  for (int a = 0; a < kAttachments; ++a) {
    AttachmentRow row;
    row.id = bench_id(kAttachment, a);
    row.path = fmt::format("2026-10/photo-{}.jpg", a);
    row.name = fmt::format("photo-{}.jpg", a);
    row.mime = "image/jpeg";
    row.sha256 = fmt::format("{:064x}", a);
    s.attachments.push_back(std::move(row));
  }
  for (int e = 0; e < kEntries; ++e) {
    const int c = e % kCollections;
    const auto property = [&](int k) { return bench_id(kProperty, c * 6 + k); };
    EntryRow row;
    row.id = bench_id(kEntry, e);
    row.collection_id = bench_id(kCollection, c);
    row.title = fmt::format("Entry number {}", e);
    row.order_key = fmt::format("a{}", e);
    if (e >= kCollections && below(10) == 0) row.parent_id = bench_id(kEntry, e - kCollections * (1 + below(5)));
    if (below(50) == 0) row.ai = AiAccess::Ask;
    s.entries.push_back(std::move(row));
    ValueRow text;
    text.entry_id = bench_id(kEntry, e);
    text.property_id = property(0);
    text.text = fmt::format("Some value text {}", below(1000));
    s.values.push_back(std::move(text));
    ValueRow number;
    number.entry_id = bench_id(kEntry, e);
    number.property_id = property(1);
    number.num = below(100000) / 10.0;
    s.values.push_back(std::move(number));
    auto member = [&](int k, MemberKind kind, std::string id) {
      ValueMemberRow m;
      m.entry_id = bench_id(kEntry, e);
      m.property_id = property(k);
      m.kind = kind;
      m.member_id = std::move(id);
      m.order_key = "a0";
      s.value_members.push_back(std::move(m));
    };
    member(2, MemberKind::Tag, bench_id(kTag, below(kTags)));
    if (e % 5 == 0) member(3, MemberKind::Relation, bench_id(kEntry, below(kEntries)));
    if (e % 10 == 0) member(4, MemberKind::File, bench_id(kAttachment, below(kAttachments)));
    if (e % 2 == 0) {
      DocumentRow doc;
      doc.entry_id = bench_id(kEntry, e);
      doc.property_id = property(5);
      doc.markdown = fmt::format(
          "# Notes for entry {}\n\nA paragraph of ordinary text that says what happened on the day, with a few "
          "words more so that the document is about as long as a short note.\n",
          e);
      if (e % 10 == 0) doc.markdown += fmt::format("\n![photo](twk://attachment/{})\n", bench_id(kAttachment, below(kAttachments)));
      s.documents.push_back(std::move(doc));
    }
  }
  for (int k = 0; k < 50; ++k) {
    SettingRow setting;
    setting.key = fmt::format("ui/setting-{}", k);
    s.settings.push_back(std::move(setting));
  }
  for (int c = 0; c < kChats; ++c) {
    ChatRow chat;
    chat.id = bench_id(kChat, c);
    if (c > 0 && c % 3 == 0) chat.continued_from = bench_id(kChat, c - 1);
    s.chats.push_back(std::move(chat));
    for (int m = 0; m < kMessagesPerChat; ++m) {
      ChatMessageRow message;
      message.id = bench_id(kMessage, c * kMessagesPerChat + m);
      message.chat_id = bench_id(kChat, c);
      message.created_at = m;
      message.parts.push_back(MessagePart{TextPart{fmt::format(
          "Look at {} and the picture {} please.", bench_id(kEntry, below(kEntries)), bench_id(kAttachment, below(kAttachments)))}});
      s.chat_messages.push_back(std::move(message));
    }
  }
  return s;
}

const AccountSnapshot& the_snapshot() {
  static const AccountSnapshot s = make_snapshot();
  return s;
}

// The raw side: the rows moved into plain maps by their keys, nothing derived.
struct RawMaps {
  std::unordered_map<std::string, CollectionRow> collections;
  std::unordered_map<std::string, PropertyRow> properties;
  std::unordered_map<std::string, EntryRow> entries;
  std::unordered_map<std::string, ValueRow> values;
  std::unordered_map<std::string, ValueMemberRow> members;
  std::unordered_map<std::string, TagRow> tags;
  std::unordered_map<std::string, PropertyTagRow> property_tags;
  std::unordered_map<std::string, DocumentRow> documents;
  std::unordered_map<std::string, SettingRow> settings;
  std::unordered_map<std::string, AttachmentRow> attachments;
  std::unordered_map<std::string, ChatRow> chats;
  std::unordered_map<std::string, ChatMessageRow> chat_messages;
};

RawMaps raw_maps(AccountSnapshot s) {
  RawMaps m;
  auto by = [](auto& map, auto& rows, auto key) {
    map.reserve(rows.size());
    for (auto& row : rows) {
      std::string k = key(row);
      map.emplace(std::move(k), std::move(row));
    }
    rows.clear();
    rows.shrink_to_fit();
  };
  auto id = [](const auto& row) { return row.id; };
  by(m.collections, s.collections, id);
  by(m.properties, s.properties, id);
  by(m.entries, s.entries, id);
  by(m.values, s.values, [](const ValueRow& r) { return value_row_key(r); });
  by(m.members, s.value_members, [](const ValueMemberRow& r) { return value_member_key(r); });
  by(m.tags, s.tags, id);
  by(m.property_tags, s.property_tags, [](const PropertyTagRow& r) { return pair_key(r); });
  by(m.documents, s.documents, [](const DocumentRow& r) { return pair_key(r); });
  by(m.settings, s.settings, [](const SettingRow& r) { return r.key; });
  by(m.attachments, s.attachments, id);
  by(m.chats, s.chats, id);
  by(m.chat_messages, s.chat_messages, id);
  return m;
}

// Times `work` on a fresh copy of the snapshot per iteration and reports the memory counters.
template <class Work>
void time_over_copies(benchmark::State& state, Work work) {
  const AccountSnapshot& snapshot = the_snapshot();
  double peak_mb = 0;
  double kept_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int64_t before_copy = g_live_bytes.load();
    auto copy = std::make_unique<AccountSnapshot>(snapshot);
    const int64_t with_copy = g_live_bytes.load();
    g_peak_bytes.store(with_copy);
    state.ResumeTiming();
    auto result = work(std::move(*copy));
    state.PauseTiming();
    copy.reset();
    peak_mb = static_cast<double>(g_peak_bytes.load() - with_copy) / (1024.0 * 1024.0);
    kept_mb = static_cast<double>(g_live_bytes.load() - before_copy) / (1024.0 * 1024.0);
    benchmark::DoNotOptimize(result);
    { auto gone = std::move(result); }
    state.ResumeTiming();
  }
  state.counters["peak_mb"] = peak_mb;
  state.counters["kept_mb"] = kept_mb;
  state.counters["entries"] = kEntries;
}

void BM_BuildFolderModel(benchmark::State& state) {
  time_over_copies(state, [](AccountSnapshot s) { return folder::build_folder_model(std::move(s)); });
}
BENCHMARK(BM_BuildFolderModel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RawMapsFromSnapshot(benchmark::State& state) {
  time_over_copies(state, [](AccountSnapshot s) { return raw_maps(std::move(s)); });
}
BENCHMARK(BM_RawMapsFromSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The scan for sealed chats and left-out attachments alone, which every write pass runs again
// over the whole model.
void BM_SealedScan(benchmark::State& state) {
  const folder::FolderModel model = folder::build_folder_model(the_snapshot());
  for (auto _ : state) benchmark::DoNotOptimize(folder::compute_sealed_sets(model));
  state.counters["chats"] = kChats;
}
BENCHMARK(BM_SealedScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"folder model from a 100,000-entry snapshot, over plain maps of its rows",
        "BM_BuildFolderModel/iterations:5/real_time", "BM_RawMapsFromSnapshot/iterations:5/real_time"}});
}
