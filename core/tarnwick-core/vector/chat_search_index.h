// The word index of chat messages. Each data file that holds chat messages (main.sqlite, and
// locked.sqlite for the chats kept there) holds their index beside them, so the words of a locked
// chat never reach main.sqlite. Per message that discovery can find (role user or assistant, not
// in the Trash) the index keeps every word any caller could match in it, folded as discovery folds
// them: the words of its texts, "file" for a file part, a reference's label and also "private"
// (what an AI that may not see the item matches), a tool's name.
//
// The data files are shared with programs that write chat_message with their own SQLite, so what
// the file keeps of the index uses only built-in SQL: triggers on chat_message note each written
// message's id in a queue (chat_message_words_stale) inside the writing transaction, whoever
// writes. twk folds the queued messages' words and empties the queue inside its own writes
// (drain_chat_word_queue), and discovery reads every queued message itself, so a message written
// by another program and not drained yet is found as before. A crash leaves messages, queue and
// index as they were committed together.
//
// The index only stands in for reading messages: each candidate is still matched word by word
// (from the index's words when they are every caller's, else from the message itself), so the
// answer is the same with the index and without it.
#pragma once

#include <string>
#include <string_view>
#include <vector>


#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The index's text of one message from its stored parts_json: its words in order, each as often
// as it stands there, joined with single blanks. A text that is not a list of parts gives the
// words of the whole text, so such a message is still offered to discovery, which reads it as
// before.
std::string chat_message_index_words(std::string_view parts_json);

// Whether those words are exactly the words of every caller's search text of the message: its
// parts can be read and none is a reference with a label. Discovery scores such a message from
// the index alone; any other it reads and matches for the caller.
bool chat_message_words_same_for_all(std::string_view parts_json);

// Whether `schema` ("main" or "locked") holds the whole index: its three tables and three
// triggers. The words of each message stand in chat_message_word_row (rid, message_id, chat_id,
// created_at, same_for_all, words); the full-text table chat_message_words indexes them by rid;
// chat_message_words_stale (message_id) holds the ids of the messages written since their rows
// were last made.
Result<bool> has_chat_word_index(Connection& conn, std::string_view schema);

// Makes the index in `schema` when any part of it is missing, filled from the messages stored
// there, in one transaction that changes nothing when it fails. A complete file has its queue
// drained; a file without a chat_message table is not written; a read-only file
// without the index is left without it (discovery then reads every message of that file, as it
// did before the index).
Result<void> ensure_chat_word_index(Connection& conn, std::string_view schema);

// Makes the index rows of every message queued in the attached files that hold the index anew
// and empties their queues, inside the caller's transaction (or a savepoint of its own). When the
// queues are empty this costs one indexed look per file.
Result<void> drain_chat_word_queue(Connection& conn);

// The FTS5 query that finds the messages holding every one of `query_words` (discovery's words:
// the last one as a prefix). Each word is quoted; the words hold no quote.
std::string chat_word_match(const std::vector<std::string>& query_words);

}  // namespace tw::core
