// The engine's meaning-search state: a slot for the embedding model, a slot for the reranking
// model and the cache of embedded queries. Nothing in this program fills the slots: a program
// that hosts a model puts it there, and until then meaning search answers from words.
//
// Each of the three parts has its own lock, held only long enough to clone a handle out of a
// slot or to read or change the cache; the models are always called with no lock held, so a
// slow model blocks neither the database reads nor the other slot.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::core {

// What a model answered instead of a result. Its text form is the message alone.
struct ModelError {
  uint32_t kind = 0;
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const ModelError&) const = default;
};

// The one kind this program makes itself: an embedder that answered no vector.
inline constexpr uint32_t kNoVectorKind = 2;
inline constexpr std::string_view kNoVectorMessage = "No vector came back.";

template <class T>
using ModelResult = std::expected<T, ModelError>;

// An embedding model. Implementations must be safe to call from several threads at once.
class Embedder {
 public:
  virtual ~Embedder() = default;
  // The id of the model it runs; compared with the account's model byte for byte.
  virtual std::string model_id() const = 0;
  // One vector per text, in order.
  virtual ModelResult<std::vector<std::vector<float>>> embed_texts(const std::vector<std::string>& texts) = 0;
};

// A reranking model. Implementations must be safe to call from several threads at once.
class Reranker {
 public:
  virtual ~Reranker() = default;
  // The name the answer reports when its order was applied.
  virtual std::string reranker_name() const = 0;
  // One score per candidate, higher is better.
  virtual ModelResult<std::vector<float>> rerank(std::string_view query, const std::vector<std::string>& texts) = 0;
};

class VectorState {
 public:
  std::shared_ptr<Embedder> embedder() const;
  void set_embedder(std::shared_ptr<Embedder> embedder);
  std::shared_ptr<Reranker> reranker() const;
  void set_reranker(std::shared_ptr<Reranker> reranker);

  // The cache holds at most this many queries before it is emptied whole.
  static constexpr size_t kCacheLimit = 256;
  size_t cached_queries() const;

 private:
  friend ModelResult<std::vector<float>> embed_query(VectorState& state, const std::shared_ptr<Embedder>& embedder,
                                                     std::string_view text);
  mutable std::mutex embedder_mu_;
  std::shared_ptr<Embedder> embedder_;
  mutable std::mutex reranker_mu_;
  std::shared_ptr<Reranker> reranker_;
  mutable std::mutex cache_mu_;
  std::map<std::pair<std::string, std::string>, std::vector<float>, std::less<>> cache_;
};

// The query's vector from the cache, or from the embedder (the one caller of embed_texts); an
// answer without a vector is the ModelError "No vector came back.".
ModelResult<std::vector<float>> embed_query(VectorState& state, const std::shared_ptr<Embedder>& embedder,
                                            std::string_view text);

}  // namespace tw::core
