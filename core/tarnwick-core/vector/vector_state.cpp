/*
 * Guards the two model slots and the query cache with a lock each, handing models out as
 * shared_ptr copies so that a replaced model lives on until its last user lets go.
 */
#include "core/tarnwick-core/vector/vector_state.h"

namespace tw::core {

std::shared_ptr<Embedder> VectorState::embedder() const {
  std::lock_guard lock(embedder_mu_);
  return embedder_;
}

void VectorState::set_embedder(std::shared_ptr<Embedder> embedder) {
  std::lock_guard lock(embedder_mu_);
  embedder_ = std::move(embedder);
}

std::shared_ptr<Reranker> VectorState::reranker() const {
  std::lock_guard lock(reranker_mu_);
  return reranker_;
}

void VectorState::set_reranker(std::shared_ptr<Reranker> reranker) {
  std::lock_guard lock(reranker_mu_);
  reranker_ = std::move(reranker);
}

size_t VectorState::cached_queries() const {
  std::lock_guard lock(cache_mu_);
  return cache_.size();
}

ModelResult<std::vector<float>> embed_query(VectorState& state, const std::shared_ptr<Embedder>& embedder,
                                            std::string_view text) {
  // The model id is part of the key, so after a swap to a model with another id the same text
  // misses and is embedded anew.
  std::pair<std::string, std::string> key(embedder->model_id(), std::string(text));
  {
    std::lock_guard lock(state.cache_mu_);
    if (auto it = state.cache_.find(key); it != state.cache_.end()) return it->second;
  }
  // No lock is held here, so two threads that miss on the same text may both call the model; the
  // later insert_or_assign replaces the earlier vector.
  auto vectors = embedder->embed_texts({key.second});
  if (!vectors) return std::unexpected(std::move(vectors.error()));
  if (vectors->empty()) return std::unexpected(ModelError{kNoVectorKind, std::string(kNoVectorMessage)});
  std::vector<float> vector = std::move(vectors->front());
  std::lock_guard lock(state.cache_mu_);
  if (state.cache_.size() > VectorState::kCacheLimit) state.cache_.clear();
  state.cache_.insert_or_assign(std::move(key), vector);
  return vector;
}

}  // namespace tw::core
