/*
 * Builds error values and turns them into the sentences people read. The factories all start from
 * E2eError::of, which sets the kind and leaves the other members at their defaults; callers fill
 * in what a kind needs beyond that. text() then reads only the members that belong to the kind,
 * and the conversion to an EngineError keeps that sentence alone.
 */
#include "core/tarnwick-core/e2e/e2e_error.h"

#include <fmt/format.h>

#include <utility>

#include "core/tarnwick-core/e2e/key_id_text.h"

namespace tw::core {

std::string key_id_hex(const KeyId& id) {
  std::string out;
  show_key_id(id, out);
  return out;
}

// The switch has no default, so compilers that warn about unhandled enum values can point out a
// new kind without a text. The empty string after it is reached only by a value outside the enum.
std::string PasswordWeakness::text() const {
  switch (kind) {
    case Kind::TooShort: return fmt::format("Use at least {} characters.", minimum);
    case Kind::FewDifferent: return "Use more different characters.";
    case Kind::Run: return "A run like 1234 or abcd is easy to guess.";
    case Kind::Repeated: return "A short pattern repeated is easy to guess.";
    case Kind::Common: return "This is one of the most common passwords.";
    case Kind::OnlyDigits: return "Only digits is easy to guess; use 16 or more, or add letters.";
    case Kind::StillEasy: return "This is still easy to guess. Add another word, or use Make one for me.";
  }
  return {};
}

// For a kind with numbers the caller must set them afterwards: WordCount straight from here would
// read "Type all 0 recovery words; there are 0."
E2eError E2eError::of(Kind kind) {
  E2eError e;
  e.kind = kind;
  return e;
}

// Both ids have the same type, so the compiler does not catch a swap; expected comes first here,
// while the text names the found key first.
E2eError E2eError::another_key(const KeyId& expected, const KeyId& found) {
  E2eError e = of(Kind::AnotherKey);
  e.expected = expected;
  e.found = found;
  return e;
}

E2eError E2eError::unknown_version(uint8_t version) {
  E2eError e = of(Kind::UnknownVersion);
  e.version = version;
  return e;
}

// The reason lands in the middle of a sentence that text() ends with a full stop, so pass it
// without a capital or a stop, as in "it is cut short".
E2eError E2eError::not_sealed(std::string reason) { return with_detail(Kind::NotSealed, std::move(reason)); }

E2eError E2eError::with_detail(Kind kind, std::string detail) {
  E2eError e = of(kind);
  e.detail = std::move(detail);
  return e;
}

std::string E2eError::text() const {
  switch (kind) {
    case Kind::AnotherKey:
      return fmt::format("This was sealed with another key ({}), not with {}.", key_id_hex(found),
                         key_id_hex(expected));
    case Kind::DoesNotOpen: return "This does not open: the key is wrong or the data was changed.";
    case Kind::UnknownVersion:
      return fmt::format(
          "This was sealed in format version {}, which this version of Tarnwick does not know. Update the app.",
          version);
    case Kind::NotSealed: return fmt::format("This is not sealed Tarnwick data: {}.", detail);
    case Kind::WordCount: return fmt::format("Type all {} recovery words; there are {}.", wanted, given);
    case Kind::UnknownWord: {
      std::string out = fmt::format("Word {}, \"{}\", is not a recovery word.", position, detail);
      // The question is added only when a suggestion was set; without one the sentence ends after
      // "is not a recovery word."
      if (suggestion) out += fmt::format(" Did you mean \"{}\"?", *suggestion);
      return out;
    }
    case Kind::WordsDoNotFit: return "These words do not fit together: one of them is wrong or in the wrong place.";
    case Kind::WeakPassword: return weakness.text();
    case Kind::PasswordSettings: return fmt::format("The password key settings are out of range: {}.", detail);
    case Kind::NoRandom: return "No random numbers on this device.";
    case Kind::CannotReceive: return "This device key cannot receive keys.";
    case Kind::SentElsewhere: return "This key was sent to another device.";
    case Kind::NoWayIn: return fmt::format("There is no {} way in.", detail);
    case Kind::NoKeyFor: return fmt::format("The key ring has no key for {}.", detail);
    case Kind::AlreadyHasKey: return fmt::format("The key ring already has a key for {}.", detail);
    case Kind::RingNotValid: return fmt::format("The key ring is not valid: {}.", detail);
    case Kind::OlderRing:
      return fmt::format(
          "This key ring (epoch {}, revision {}) is older than the one on this device (epoch {}, revision {}).",
          ring_epoch, ring_revision, device_epoch, device_revision);
  }
  return {};
}

// The kind does not survive this step, since each one becomes Refused. Code that must tell kinds
// apart has to look at the E2eError before converting it.
EngineError e2e_error_to_engine_error(const E2eError& error) {
  return EngineError::make(ErrorCode::Refused, error.text(), "Nothing was changed.");
}

}  // namespace tw::core
