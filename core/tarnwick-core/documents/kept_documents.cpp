#include "core/tarnwick-core/documents/kept_documents.h"

#include <algorithm>
#include <utility>

namespace tw::core {

std::optional<KeptDocuments::Open> KeptDocuments::take(std::span<const uint8_t> stored) {
  std::list<Kept> taken;  // its bytes are freed after the lock is let go
  std::lock_guard lock(mutex_);
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (!std::ranges::equal(it->stored, stored)) continue;
    stored_bytes_ -= it->stored.size();
    taken.splice(taken.begin(), kept_, it);
    ++taken_;
    return std::move(taken.front().page);
  }
  return std::nullopt;
}

void KeptDocuments::keep(Blob stored, Open page) {
  if (stored.size() < limits_.min_stored_bytes || stored.size() > limits_.max_stored_bytes ||
      limits_.max_documents == 0)
    return;
  std::list<Kept> dropped;  // freed after the lock is let go
  std::lock_guard lock(mutex_);
  while (!kept_.empty() &&
         (kept_.size() >= limits_.max_documents || stored_bytes_ + stored.size() > limits_.max_stored_bytes)) {
    stored_bytes_ -= kept_.back().stored.size();
    dropped.splice(dropped.begin(), kept_, std::prev(kept_.end()));
  }
  stored_bytes_ += stored.size();
  kept_.push_front(Kept{std::move(stored), std::move(page)});
}

void KeptDocuments::clear() {
  std::list<Kept> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(kept_);
  stored_bytes_ = 0;
}

std::size_t KeptDocuments::documents() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

std::size_t KeptDocuments::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

KeptDocuments& kept_documents() {
  // Never destroyed: the documents it holds must not outlive the engine's own statics at exit,
  // and at exit nothing is left to write.
  static KeptDocuments* const store = new KeptDocuments;
  return *store;
}

}  // namespace tw::core
