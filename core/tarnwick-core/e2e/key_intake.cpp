/*
 * Decides how incoming key records relate to stored ones and combines what both sides know. The
 * functions work only on their arguments and store nothing, so the caller has to act on the order
 * or merged value it gets back.
 */
#include "core/tarnwick-core/e2e/key_intake.h"

#include <algorithm>
#include <utility>

namespace tw::core {

RecordOrder compare_records(uint32_t incoming_epoch, const KeyId& incoming_root, uint32_t stored_epoch,
                            const KeyId& stored_root) {
  // The epoch outranks the root id: epoch 3 against 2 is Ahead whatever the roots are.
  if (incoming_epoch != stored_epoch) return incoming_epoch < stored_epoch ? RecordOrder::Older : RecordOrder::Ahead;
  // std::array compares byte by byte from the first: the big-endian order of 128-bit numbers.
  if (incoming_root == stored_root) return RecordOrder::SameRoot;
  return incoming_root < stored_root ? RecordOrder::Older : RecordOrder::Ahead;
}

MergedWays merge_record_ways(const KeysRecord& stored, const KeysRecord& incoming, const DeviceStanding& devices) {
  MergedWays merged{stored.ways, stored.ways_rev};
  for (const DeviceWay& way : incoming.ways.devices) {
    // Searches the merged list, not the stored one, so a device listed twice in the incoming
    // record is added once. A stored way wins over an incoming one for the same device.
    const bool has_way = std::ranges::any_of(merged.ways.devices,
                                             [&](const DeviceWay& d) { return d.device_id == way.device_id; });
    if (!has_way && devices.is_active(way.device_id)) merged.ways.devices.push_back(way);
  }
  // On equal revisions the stored words and password ways stay. Device ways are merged above
  // whatever the revisions say.
  if (incoming.ways_rev > stored.ways_rev) {
    merged.ways.words_key = incoming.ways.words_key;
    merged.ways.password_key = incoming.ways.password_key;
    merged.ways_rev = incoming.ways_rev;
  }
  return merged;
}

std::vector<std::string> union_gone(std::span<const std::string> a, std::span<const std::string> b) {
  std::vector<std::string> all(a.begin(), a.end());
  all.insert(all.end(), b.begin(), b.end());
  // std::unique drops only neighbouring duplicates, so the sort must come first.
  std::ranges::sort(all);
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

bool pending_is_ahead(const SealedKeyRing& pending, const SealedKeyRing& incoming) {
  // Epoch 2 revision 1 is ahead of epoch 1 revision 9; an equal pair is not ahead.
  return pending.epoch > incoming.epoch || (pending.epoch == incoming.epoch && pending.revision > incoming.revision);
}

bool body_mentions_key_news(std::string_view body) {
  // A plain text search without parsing, so a string value "keys" matches as well as a member
  // name; true means only that news is possible.
  return body.find("\"keys\"") != std::string_view::npos || body.find("\"recv\"") != std::string_view::npos ||
         body.find("\"locked\"") != std::string_view::npos;
}

}  // namespace tw::core
