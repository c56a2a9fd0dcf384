// The error value of every end-to-end operation: seventeen kinds, each with a fixed text that is
// the error's whole display. A caller that hands one on as an EngineError uses that text as the
// message (e2e_error_to_engine_error).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/schema/error.h"

namespace tw::core {

// The 16 bytes that name one key; shown as 32 lower-case hexadecimal digits.
using KeyId = std::array<uint8_t, 16>;
std::string key_id_hex(const KeyId& id);

// Why a password is too easy to guess.
struct PasswordWeakness {
  enum class Kind : uint8_t { TooShort, FewDifferent, Run, Repeated, Common, OnlyDigits, StillEasy };
  Kind kind = Kind::StillEasy;
  uint32_t minimum = 0;  // TooShort only
  bool operator==(const PasswordWeakness&) const = default;
  std::string text() const;
};

struct E2eError {
  enum class Kind : uint8_t {
    AnotherKey,
    DoesNotOpen,
    UnknownVersion,
    NotSealed,
    WordCount,
    UnknownWord,
    WordsDoNotFit,
    WeakPassword,
    PasswordSettings,
    NoRandom,
    CannotReceive,
    SentElsewhere,
    NoWayIn,
    NoKeyFor,
    AlreadyHasKey,
    RingNotValid,
    OlderRing,
  };
  Kind kind = Kind::DoesNotOpen;
  KeyId expected{};  // AnotherKey
  KeyId found{};     // AnotherKey
  uint8_t version = 0;  // UnknownVersion
  // NotSealed and RingNotValid: the reason; UnknownWord: the word; PasswordSettings and NoWayIn:
  // the name; NoKeyFor and AlreadyHasKey: what.
  std::string detail;
  uint32_t wanted = 0, given = 0;  // WordCount
  uint32_t position = 0;           // UnknownWord, from 1
  std::optional<std::string> suggestion;
  PasswordWeakness weakness;
  uint32_t ring_epoch = 0, device_epoch = 0;  // OlderRing
  uint64_t ring_revision = 0, device_revision = 0;

  static E2eError of(Kind kind);
  static E2eError another_key(const KeyId& expected, const KeyId& found);
  static E2eError unknown_version(uint8_t version);
  static E2eError not_sealed(std::string reason);
  static E2eError with_detail(Kind kind, std::string detail);

  bool operator==(const E2eError&) const = default;
  // The error's display.
  std::string text() const;
};

// Code refused, the error's text as the message, the fix "Nothing was changed.".
EngineError e2e_error_to_engine_error(const E2eError& error);

}  // namespace tw::core
