/*
 * Guards the fixed texts that separate one kind of derived, sealed, hashed or signed data from
 * another. One list feeds both tests: the first checks the labels against each other, the second
 * hashes them all together against a pinned digest.
 */
#include "core/tarnwick-core/e2e/wire_labels.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <set>
#include <string>
#include <vector>

#include "core/tarnwick-core/e2e/crypto_vectors_test_support.h"
#include "core/tarnwick-core/e2e/seal_helpers.h"
#include "core/tarnwick-core/storage/hex.h"

namespace tw::core {
namespace {

// The order matters, since the digest below covers the labels in this sequence. A new label is
// checked only once it is added here, and adding it changes the digest.
const std::vector<std::string_view>& every_wire_label() {
  static const std::vector<std::string_view> labels = {
      kKeyIdLabel,       kRecoveryWordsLabel, kRootWrappingKeyLabel, kWordsReceiveKeyLabel, kPasswordReceiveKeyLabel,
      kDeviceWrapLabel,  kDeviceWrapKeyLabel, kRootKeyLabel,         kKeyRingLabel,         kUnitKeyLabel,
      kWordsWayKind,     kWordsKeyWayKind,    kPasswordWayKind,      kPasswordKeyWayKind,   kDeviceWayKind,
      kKeptWayKind,      kLockedKeyTag,       kLineSealTag,          kPartSealTag,          kLineHashTag,
      kGenesisTag,       kLineTag,            kSnapshotTag,          kPurgeTag,             kDeviceEntryTag,
      kDeviceListGenesisTag, kPairCommitTag,  kPairTag,              kClaimTag,
  };
  return labels;
}

TEST(WireLabels, AllDistinctPrintableAscii) {
  std::set<std::string_view> seen;
  for (auto label : every_wire_label()) {
    EXPECT_TRUE(seen.insert(label).second) << label;
    EXPECT_FALSE(label.empty());
    for (char c : label) EXPECT_TRUE(c > 0x20 && c < 0x7f) << label;
  }
  // No tag is the start of another, so a tagged text of one kind never reads as another's.
  for (auto a : every_wire_label()) {
    for (auto b : every_wire_label()) {
      // Only texts ending in '|' are compared. Kind texts may begin alike, as "words" and
      // "words-key" do, because their length is written before them.
      if (a != b && a.back() == '|' && b.back() == '|') {
        EXPECT_FALSE(b.starts_with(a)) << a << " / " << b;
      }
    }
  }
}

// Other devices compute the same bytes: any change to a label shows here first.
TEST(WireLabels, PinnedAsAWhole) {
  std::string joined;
  for (auto label : every_wire_label()) {
    joined += label;
    // The newline marks where each label ends. Labels cannot contain one, so moving a character
    // from one label to the next still changes the digest.
    joined += '\n';
  }
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(joined.data()), joined.size(), digest);
  EXPECT_EQ(to_hex(digest), "00daa339d25cbecae663094ac1df1a744186612cefd47c0e9441da19413228c4");
}

}  // namespace
}  // namespace tw::core
