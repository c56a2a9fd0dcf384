/*
 * Turns a sealed ring into usable unit keys and back, changes the ring by adding, renewing,
 * retiring and merging keys, and seals or opens data with the keys it holds. Opening checks the
 * seal over the whole list first and then unwraps unit by unit; sealing runs the other way and
 * seals the digest last. Writers reach a unit through its one key that is not retired, while
 * readers go by the key id in the blob's header, so a retired key stays in the list. The functions
 * that change a ring finish every step that can fail before they touch it.
 */
#include "core/tarnwick-core/e2e/key_ring.h"

#include <sodium.h>

#include <algorithm>
#include <tuple>

#include "core/tarnwick-core/e2e/file_opener.h"
#include "core/tarnwick-core/e2e/kdf.h"
#include "core/tarnwick-core/e2e/seal.h"
#include "core/tarnwick-core/e2e/seal_helpers.h"

namespace tw::core {
namespace {

// Opened key bytes are wiped on every path out of the function that holds them.
struct OpenedUnitKeyWipe {
  // A reference, so the vector has to outlive this guard. In open_key_ring the guard is declared
  // after the vector and is therefore destroyed before it.
  std::vector<uint8_t>& bytes;
  ~OpenedUnitKeyWipe() { wipe_bytes(bytes); }
};

// Gives the detail text for AlreadyHasKey and NoKeyFor errors: kind Entry and unit "e1" become
// "entry e1".
std::string unit_what(UnitKind kind, std::string_view unit) {
  std::string out(unit_kind_text(kind));
  out += ' ';
  out += unit;
  return out;
}

// Kind and name together identify a unit, so a chat "c" and an entry "c" are different units. The
// pointer leads into ring.units and is good only until that vector grows.
const UnitKey* find_current_unit(const KeyRing& ring, UnitKind kind, std::string_view unit) {
  for (const UnitKey& u : ring.units) {
    if (!u.retired && u.kind == kind && u.name == unit) return &u;
  }
  return nullptr;
}

// Retired keys count too, because open_with_ring finds keys by id alone and two keys with one id
// could not be told apart.
bool ring_has_key_id(const KeyRing& ring, const KeyId& id) {
  return std::any_of(ring.units.begin(), ring.units.end(), [&](const UnitKey& u) { return u.key_id == id; });
}

// A key id and key for a new unit; the id is drawn again in the (never seen) case that it is
// already in the ring, so that a ring never holds one id twice.
std::expected<UnitKey, E2eError> draw_unit_key(const KeyRing& ring, UnitKind kind, std::string_view unit,
                                               uint32_t generation) {
  UnitKey out;
  out.kind = kind;
  out.name = std::string(unit);
  out.generation = generation;
  // Only a repeated id leads to another draw; a failure of the random source ends the function at
  // once.
  do {
    if (auto ok = fill_random(out.key_id); !ok) return std::unexpected(ok.error());
  } while (ring_has_key_id(ring, out.key_id));
  if (auto ok = fill_random(out.key); !ok) return std::unexpected(ok.error());
  return out;
}

// The tuple holds references into `u`, so it must not outlive the unit. The key bytes are left
// out, which is why same_units does not compare them.
auto unit_order_fields(const UnitKey& u) { return std::tie(u.kind, u.name, u.key_id, u.generation, u.retired); }

}  // namespace

// Each copy of a root key wipes its own bytes. The id stays, since it is no secret: sealed rings
// carry it in the open.
RootKey::~RootKey() { wipe_bytes(key); }

std::expected<RootKey, E2eError> make_root_key() {
  RootKey root;
  if (auto ok = fill_random(root.id); !ok) return std::unexpected(ok.error());
  if (auto ok = fill_random(root.key); !ok) return std::unexpected(ok.error());
  return root;
}

std::string_view unit_kind_text(UnitKind kind) {
  switch (kind) {
    case UnitKind::Collection: return "collection";
    case UnitKind::Entry: return "entry";
    case UnitKind::Chat: return "chat";
  }
  // Reached only by a value outside the enumerators, such as a number cast to UnitKind.
  return "collection";
}

std::expected<KeyRing, E2eError> open_key_ring(const SealedKeyRing& sealed, const RootKey& root) {
  // The version is capped before it is narrowed to 8 bits. A plain cast would turn 258 into 2 and
  // report the wrong version; capped, it is reported as 255.
  if (sealed.v != 1) return std::unexpected(E2eError::unknown_version(static_cast<uint8_t>(std::min<uint32_t>(sealed.v, 255))));
  // Comparing ids before decrypting lets the caller tell a different root key from damaged data.
  if (sealed.root_key_id != root.id) return std::unexpected(E2eError::another_key(sealed.root_key_id, root.id));

  // Epoch, revision and root key id are associated data of the seal, so a change to one of them
  // after sealing makes this call fail.
  auto digest = open_blob(root.key, root.id, sealed.seal,
                          key_ring_seal_aad(sealed.epoch, sealed.revision, sealed.root_key_id));
  if (!digest) return std::unexpected(digest.error());
  const Sha256Digest expected_digest = key_ring_digest(sealed.units);
  // The sizes are compared first because sodium_memcmp reads the given number of bytes from both
  // sides.
  if (digest->size() != expected_digest.size() ||
      sodium_memcmp(digest->data(), expected_digest.data(), expected_digest.size()) != 0) {
    return std::unexpected(E2eError::of(E2eError::Kind::DoesNotOpen));
  }

  // Units already opened are wiped by their own destructors when an error drops `ring`.
  KeyRing ring;
  // With the room set aside here, emplace_back does not reallocate, so opened keys stay where they
  // were first written.
  ring.units.reserve(sealed.units.size());
  for (const SealedUnit& s : sealed.units) {
    for (const UnitKey& accepted : ring.units) {
      if (accepted.key_id == s.key_id) {
        return std::unexpected(E2eError::with_detail(E2eError::Kind::RingNotValid, "a key id is listed twice"));
      }
    }
    // Only two keys that are both current collide. A retired generation 1 beside a current
    // generation 2 of the same unit passes.
    if (!s.retired && find_current_unit(ring, s.kind, s.unit) != nullptr) {
      return std::unexpected(E2eError::with_detail(E2eError::Kind::RingNotValid, "a unit has two current keys"));
    }
    // The associated data names the unit, kind, generation and key id, so a wrapped key moved to
    // another entry does not open there.
    auto key = open_blob(root.key, root.id, s.wrapped,
                         unit_key_seal_aad(sealed.epoch, sealed.revision, s.kind, s.generation, s.key_id, s.unit));
    if (!key) return std::unexpected(key.error());
    // Set up before the length check, so that a plaintext of the wrong length is wiped as well.
    OpenedUnitKeyWipe wipe{*key};
    // Must come before the copy below, which writes as many bytes as were opened into a fixed
    // array.
    if (key->size() != 32) return std::unexpected(E2eError::not_sealed("a unit key is 32 bytes"));
    UnitKey& u = ring.units.emplace_back();
    u.kind = s.kind;
    u.name = s.unit;
    std::copy(key->begin(), key->end(), u.key.begin());
    u.key_id = s.key_id;
    u.generation = s.generation;
    u.retired = s.retired;
  }
  ring.revision = sealed.revision;
  ring.root_key_id = sealed.root_key_id;
  ring.epoch = sealed.epoch;
  return ring;
}

std::expected<SealedKeyRing, E2eError> seal_key_ring(const KeyRing& ring, const RootKey& root) {
  if (ring.root_key_id != root.id) return std::unexpected(E2eError::another_key(ring.root_key_id, root.id));
  SealedKeyRing out;
  out.epoch = ring.epoch;
  out.revision = ring.revision;
  out.root_key_id = ring.root_key_id;
  out.units.reserve(ring.units.size());
  for (const UnitKey& u : ring.units) {
    // Epoch and revision are bound into every wrapped key, so wraps from an earlier revision
    // cannot be reused once the ring has changed.
    auto wrapped = seal_blob(root.key, root.id, u.key,
                             unit_key_seal_aad(ring.epoch, ring.revision, u.kind, u.generation, u.key_id, u.name));
    if (!wrapped) return std::unexpected(wrapped.error());
    out.units.push_back(SealedUnit{u.kind, u.name, u.key_id, u.generation, u.retired, std::move(*wrapped)});
  }
  // Taken only after the loop, because the digest covers the wrapped units and each sealing makes
  // new ones.
  const Sha256Digest digest = key_ring_digest(out.units);
  auto seal = seal_blob(root.key, root.id, digest, key_ring_seal_aad(ring.epoch, ring.revision, ring.root_key_id));
  if (!seal) return std::unexpected(seal.error());
  out.seal = std::move(*seal);
  return out;
}

std::optional<UnitKey> current_unit_key(const KeyRing& ring, UnitKind kind, std::string_view unit) {
  const UnitKey* u = find_current_unit(ring, kind, unit);
  if (u == nullptr) return std::nullopt;
  // Returns a copy, which stays usable when the ring changes later.
  return *u;
}

std::expected<UnitKey, E2eError> add_unit_key(KeyRing& ring, UnitKind kind, std::string_view unit) {
  if (find_current_unit(ring, kind, unit) != nullptr) {
    return std::unexpected(E2eError::with_detail(E2eError::Kind::AlreadyHasKey, unit_what(kind, unit)));
  }
  uint32_t highest = 0;
  for (const UnitKey& u : ring.units) {
    // With retired generations 1 and 5, `highest` ends at 5 and the new key gets 6. A unit without
    // any key leaves it at 0 and starts at 1.
    if (u.kind == kind && u.name == unit) highest = std::max(highest, u.generation);
  }
  auto fresh = draw_unit_key(ring, kind, unit, highest + 1);
  if (!fresh) return std::unexpected(fresh.error());
  ring.units.push_back(*fresh);
  ++ring.revision;
  return fresh;
}

std::expected<UnitKey, E2eError> renew_unit_key(KeyRing& ring, UnitKind kind, std::string_view unit) {
  const UnitKey* current = find_current_unit(ring, kind, unit);
  if (current == nullptr) return std::unexpected(E2eError::with_detail(E2eError::Kind::NoKeyFor, unit_what(kind, unit)));
  // `current` points to const, so the index is the way to write to the same entry below.
  const auto index = static_cast<size_t>(current - ring.units.data());
  auto fresh = draw_unit_key(ring, kind, unit, current->generation + 1);
  if (!fresh) return std::unexpected(fresh.error());
  // The old key is retired only after the new one was drawn. If drawing fails, the unit keeps its
  // current key.
  ring.units[index].retired = true;
  ring.units.push_back(*fresh);
  ++ring.revision;
  return fresh;
}

std::expected<void, E2eError> retire_unit_key(KeyRing& ring, UnitKind kind, std::string_view unit) {
  const UnitKey* current = find_current_unit(ring, kind, unit);
  if (current == nullptr) return std::unexpected(E2eError::with_detail(E2eError::Kind::NoKeyFor, unit_what(kind, unit)));
  // The entry is marked and not removed, so open_with_ring still finds it for data sealed earlier.
  ring.units[static_cast<size_t>(current - ring.units.data())].retired = true;
  ++ring.revision;
  return {};
}

std::expected<RootKey, E2eError> new_root_key(KeyRing& ring) {
  auto root = make_root_key();
  if (!root) return std::unexpected(root.error());
  // The ring keeps only the id, so the caller must hold on to the returned key. From here on
  // seal_key_ring refuses the previous root key with AnotherKey.
  ring.root_key_id = root->id;
  ++ring.epoch;
  ++ring.revision;
  return root;
}

std::vector<UnitRef> merge_units(KeyRing& ring, std::span<const UnitKey> incoming) {
  // Noted as texts of their own: appending below may move the ring's units.
  std::vector<std::tuple<UnitKind, std::string, KeyId>> before;
  for (const UnitKey& u : ring.units) {
    if (!u.retired) before.emplace_back(u.kind, u.name, u.key_id);
  }

  for (const UnitKey& in : incoming) {
    // The search covers keys appended earlier in this loop, so an id that appears twice in
    // `incoming` is added once. For a known id, our key bytes, name and generation stay.
    auto same = std::find_if(ring.units.begin(), ring.units.end(), [&](const UnitKey& u) { return u.key_id == in.key_id; });
    if (same != ring.units.end()) {
      // Retirement goes one way: an incoming key that is still current does not revive one we have
      // retired.
      if (in.retired) same->retired = true;
    } else {
      ring.units.push_back(in);
    }
  }

  // One current key per unit: the highest generation, then the greater key id.
  for (size_t i = 0; i < ring.units.size(); ++i) {
    UnitKey& a = ring.units[i];
    if (a.retired) continue;
    for (size_t j = i + 1; j < ring.units.size(); ++j) {
      UnitKey& b = ring.units[j];
      if (b.retired || b.kind != a.kind || b.name != a.name) continue;
      // Generation decides before the id: generation 3 with id 01… beats generation 2 with id f0…,
      // while at equal generations 20… beats 10….
      const bool b_wins = std::tie(b.generation, b.key_id) > std::tie(a.generation, a.key_id);
      (b_wins ? a : b).retired = true;
      // With generations 1, 3 and 2, the first pass retires 1 against 3 and stops; the second pass
      // retires 2 against 3, which leaves 3.
      if (b_wins) break;  // a is out; b meets the later keys when its own turn comes
    }
  }

  std::vector<UnitRef> changed;
  for (const UnitKey& u : ring.units) {
    // A unit left with no current key is therefore not reported, even if the merge retired its
    // last one.
    if (u.retired) continue;
    const bool was_current = std::any_of(before.begin(), before.end(), [&](const auto& b) {
      return std::get<0>(b) == u.kind && std::get<1>(b) == u.name && std::get<2>(b) == u.key_id;
    });
    if (!was_current) changed.push_back(UnitRef{u.kind, u.name});
  }
  return changed;
}

bool same_units(std::span<const UnitKey> a, std::span<const UnitKey> b) {
  // Also needed by std::equal below, which reads as many elements from the second list as the
  // first one has.
  if (a.size() != b.size()) return false;
  auto sorted = [](std::span<const UnitKey> units) {
    std::vector<const UnitKey*> out;
    out.reserve(units.size());
    // Pointers are sorted instead of units, so no further copies of key bytes are made.
    for (const UnitKey& u : units) out.push_back(&u);
    std::sort(out.begin(), out.end(),
              [](const UnitKey* x, const UnitKey* y) { return unit_order_fields(*x) < unit_order_fields(*y); });
    return out;
  };
  const auto sa = sorted(a);
  const auto sb = sorted(b);
  return std::equal(sa.begin(), sa.end(), sb.begin(),
                    [](const UnitKey* x, const UnitKey* y) { return unit_order_fields(*x) == unit_order_fields(*y); });
}

std::expected<std::vector<uint8_t>, E2eError> seal_with_random_nonce(const KeyRing& ring, UnitKind kind,
                                                                     std::string_view unit,
                                                                     std::span<const uint8_t> plaintext,
                                                                     std::span<const uint8_t> aad) {
  const UnitKey* current = find_current_unit(ring, kind, unit);
  if (current == nullptr) return std::unexpected(E2eError::with_detail(E2eError::Kind::NoKeyFor, unit_what(kind, unit)));
  // The key id goes in with the key, and open_with_ring reads it back from the blob to pick the
  // key.
  return seal_blob(current->key, current->key_id, plaintext, aad);
}

std::expected<std::vector<uint8_t>, E2eError> open_with_ring(const KeyRing& ring, std::span<const uint8_t> seal,
                                                             std::span<const uint8_t> aad) {
  // The id in the header only selects a key; whether the blob opens is decided by open_blob with
  // that key and the associated data.
  auto id = sealed_blob_key_id(seal);
  if (!id) return std::unexpected(id.error());
  auto key = std::find_if(ring.units.begin(), ring.units.end(), [&](const UnitKey& u) { return u.key_id == *id; });
  if (key == ring.units.end()) {
    return std::unexpected(E2eError::with_detail(E2eError::Kind::NoKeyFor, "key " + key_id_hex(*id)));
  }
  return open_blob(key->key, key->key_id, seal, aad);
}

std::expected<FileKey, E2eError> FileKey::make(std::span<const uint8_t> key, const std::array<uint8_t, 16>& prefix,
                                               uint8_t chunk_exponent, std::string file_id) {
  // The opener holds the one copy of the checks on a file's key and chunk size.
  auto checked = file_opener(key, prefix, chunk_exponent, {});
  if (!checked) return std::unexpected(checked.error());
  FileKey out;
  // The file id is stored as given; none of the checks above looks at it.
  out.file_id_ = std::move(file_id);
  out.key_ = checked->key();
  out.prefix_ = prefix;
  out.chunk_exponent_ = chunk_exponent;
  return out;
}

FileKey::~FileKey() { wipe_bytes(key_); }

}  // namespace tw::core
