/*
 * Pins the exact wording of the end-to-end errors and their conversion to an EngineError. Errors
 * are built through the factories, given the extra members their kind needs, and compared with
 * literal sentences, so a change of wording must be made here as well.
 */
#include "core/tarnwick-core/e2e/e2e_error.h"

#include <gtest/gtest.h>

namespace tw::core {
namespace {

using Code = E2eError::Kind;

// All seventeen kinds appear, UnknownWord twice: without and with a suggestion. Of the password
// weaknesses only TooShort is covered.
TEST(E2eError, TextsOfEveryKind) {
  KeyId a{}, b{};
  // One id has its first byte set and the other its last, so the texts show the byte order and
  // that zeros are written out: "ab" followed by thirty zeros, and thirty zeros followed by "01".
  a[0] = 0xAB;
  b[15] = 0x01;
  E2eError words = E2eError::of(Code::WordCount);
  words.wanted = 12;
  words.given = 11;
  E2eError unknown = E2eError::with_detail(Code::UnknownWord, "abandn");
  unknown.position = 3;
  // Copied from the error above, so the suggestion is the only difference between the two rows.
  E2eError suggested = unknown;
  suggested.suggestion = "abandon";
  E2eError weak = E2eError::of(Code::WeakPassword);
  weak.weakness = {PasswordWeakness::Kind::TooShort, 12};
  E2eError older = E2eError::of(Code::OlderRing);
  // Four different numbers, so that any two of them swapped in the sentence would be noticed.
  older.ring_epoch = 1;
  older.ring_revision = 4;
  older.device_epoch = 2;
  older.device_revision = 9;
  const std::vector<std::pair<E2eError, std::string>> cases = {
      {E2eError::another_key(a, b),
       "This was sealed with another key (00000000000000000000000000000001), not with "
       "ab000000000000000000000000000000."},
      {E2eError::of(Code::DoesNotOpen), "This does not open: the key is wrong or the data was changed."},
      {E2eError::unknown_version(2),
       "This was sealed in format version 2, which this version of Tarnwick does not know. Update the app."},
      {E2eError::not_sealed("it is cut short"), "This is not sealed Tarnwick data: it is cut short."},
      {words, "Type all 12 recovery words; there are 11."},
      {unknown, "Word 3, \"abandn\", is not a recovery word."},
      {suggested, "Word 3, \"abandn\", is not a recovery word. Did you mean \"abandon\"?"},
      {E2eError::of(Code::WordsDoNotFit),
       "These words do not fit together: one of them is wrong or in the wrong place."},
      {weak, "Use at least 12 characters."},
      {E2eError::with_detail(Code::PasswordSettings, "lanes"), "The password key settings are out of range: lanes."},
      {E2eError::of(Code::NoRandom), "No random numbers on this device."},
      {E2eError::of(Code::CannotReceive), "This device key cannot receive keys."},
      {E2eError::of(Code::SentElsewhere), "This key was sent to another device."},
      {E2eError::with_detail(Code::NoWayIn, "recovery words"), "There is no recovery words way in."},
      {E2eError::with_detail(Code::NoKeyFor, "entry e1"), "The key ring has no key for entry e1."},
      {E2eError::with_detail(Code::AlreadyHasKey, "chat c1"), "The key ring already has a key for chat c1."},
      {E2eError::with_detail(Code::RingNotValid, "a key id is listed twice"),
       "The key ring is not valid: a key id is listed twice."},
      {older, "This key ring (epoch 1, revision 4) is older than the one on this device (epoch 2, revision 9)."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);

  // One kind is enough here, because the conversion does not branch on the kind.
  const EngineError e = e2e_error_to_engine_error(E2eError::of(Code::NoRandom));
  EXPECT_EQ(e.code, ErrorCode::Refused);
  EXPECT_EQ(e.message, "No random numbers on this device.");
  EXPECT_EQ(e.fix, "Nothing was changed.");
}

}  // namespace
}  // namespace tw::core
