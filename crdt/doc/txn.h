// A local transaction: the operations a document's edits record between two commits, with the
// event hints from which the commit builds each container's diff. Opening one reads the version
// it builds on; recording an operation applies it to the document state at once; committing
// turns the operations into one change of the history.
//
// A transaction is opened for one document and holds it weakly. One that is dropped while still
// open is committed by its destructor (which never throws; what a commit raises there is lost).
// Recording runs with the caller holding the document's transaction slot; the transaction takes
// the op-log lock and then the state lock itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "crdt/arena/shared_arena.h"
#include "crdt/text/list_op.h"
#include "crdt/text/style_op.h"
#include "crdt/common/error.h"
#include "crdt/common/fault.h"
#include "crdt/common/internal_string.h"
#include "crdt/op/change_ops.h"
#include "crdt/op/raw_op.h"
#include "crdt/version/frontiers.h"

namespace vorn {

struct DocCore;
struct DocDiff;

// Options of one commit. Absent fields leave the transaction's own values.
struct CommitOptions {
  std::optional<InternalString> origin{};
  bool immediate_renew = false;
  std::optional<std::int64_t> timestamp{};
  std::shared_ptr<const std::string> commit_msg{};

  CommitOptions& set_origin(std::string_view text) {
    origin = InternalString(text);
    return *this;
  }
  CommitOptions& set_commit_msg(std::string_view text) {
    commit_msg = std::make_shared<const std::string>(text);
    return *this;
  }
};

// Text typed at event position `pos`: `event_len` and `unicode_len` count the same characters.
struct InsertTextHint {
  std::uint32_t pos = 0;
  std::uint32_t event_len = 0;
  std::uint32_t unicode_len = 0;
  StyleMeta styles;
};
// Text removed over the event positions of `span`.
struct DeleteTextHint {
  DeleteSpan span;
  std::uint32_t unicode_len = 0;
};
using EventHint = std::variant<InsertTextHint, DeleteTextHint>;

// The counters of an event hint's operations.
Counter hint_atom_len(const EventHint& hint);
// Folds `next` into `last` when it continues it; false leaves both as they were.
bool fold_hint(EventHint& last, const EventHint& next);

// Run once after the commit, with no document lock held, with the committed counters [start,
// end) of the transaction's peer.
using CommitHook = std::function<void(DocCore&, const IdSpan&)>;

class Transaction {
 public:
  // Reads the document's version; fails with DuplicatedTransactionError when the state is already
  // in a transaction and with the op log's error when the peer's counter cannot follow the
  // version (detached editing only).
  static Result<Transaction> open(const std::shared_ptr<DocCore>& doc, InternalString origin);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // Records one operation of `container` (see the file comment). `doc` must be the document the
  // transaction was opened for. Nothing is recorded when the state refuses the operation.
  Status apply_local_op(ContainerIdx container, RawOpContent content, EventHint hint, DocCore& doc);

  // Commits into the document: none after committing a change (or when there was nothing left to
  // do), the transaction's own options after a transaction without operations. What pre-commit
  // subscribers throw lands in `panic`.
  Result<std::optional<CommitOptions>> commit(PanicSlot& panic);

  void set_options(const CommitOptions& options);
  // An open transaction without operations, set aside so that the document can change under it
  // (an import): the state leaves its transaction, and nothing is committed. False, with nothing
  // done, when the transaction holds operations or the state holds recorded diffs not yet closed
  // into an event (committing would hand those out first).
  bool set_aside(DocCore& doc);
  // Takes a set-aside transaction up again on the document's version now, reading the version,
  // peer and counters as opening a new one does, with the same options and hook. On failure the
  // transaction is finished and commits nothing. With `events`, the events the state recorded
  // are first closed into it under the same state lock (as handing them out just before would).
  Status resume(DocCore& doc, std::vector<DocDiff>* events = nullptr);
  // Finishes a set-aside transaction that is not taken up again: it commits nothing.
  void abandon() { finished_ = true; }
  void set_hook(CommitHook hook) { hook_ = std::move(hook); }
  CommitHook take_hook() { return std::exchange(hook_, nullptr); }
  // The committed span: the peer's counters from the first operation to the next one.
  IdSpan span() const { return IdSpan{peer_, CounterSpan{start_counter_, next_counter_}}; }
  // Partly applies commit options: present fields replace the transaction's.
  void apply_options(const CommitOptions& options);

  PeerID peer() const { return peer_; }
  Counter start_counter() const { return start_counter_; }
  Counter next_counter() const { return next_counter_; }
  Lamport next_lamport() const { return next_lamport_; }
  bool is_empty() const { return local_ops_.empty(); }
  bool finished() const { return finished_; }
  bool take_first_change_of_peer() { return std::exchange(first_change_of_peer_, false); }
  const ChangeOps& ops() const { return local_ops_; }
  const std::map<ContainerIdx, std::vector<EventHint>>& hints() const { return hints_; }

 private:
  // Holds the document's arena from the start: a default arena would be made only to be freed.
  explicit Transaction(SharedArena arena) : arena_(std::move(arena)) {}
  // Puts the state in the transaction and reads where it starts: the state's version, the
  // document's peer and that peer's next counter and lamport. `events` as for `resume`.
  Status begin(DocCore& doc, std::vector<DocDiff>* events = nullptr);

  PeerID peer_ = 0;
  Counter start_counter_ = 0;
  Counter next_counter_ = 0;
  Lamport start_lamport_ = 0;
  Lamport next_lamport_ = 0;
  Frontiers frontiers_;
  ChangeOps local_ops_;
  std::map<ContainerIdx, std::vector<EventHint>> hints_;
  std::weak_ptr<DocCore> doc_;
  SharedArena arena_;
  InternalString origin_;
  InternalString event_origin_;  // given when opened; the events of this transaction carry it
  std::shared_ptr<const std::string> commit_msg_;
  std::optional<std::int64_t> timestamp_;
  CommitHook hook_;
  bool finished_ = false;
  bool first_change_of_peer_ = false;
};

// Seconds for a change made at `millis` since the epoch, rounded half up.
std::int64_t change_seconds_from_millis(double millis);

}  // namespace vorn
