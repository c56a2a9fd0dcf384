// v1 chats and their messages. A message's content becomes typed parts where the current model
// has a part for it; every other detail is kept in the message's meta "extra" under a key that
// says where it came from, so nothing the older app stored is lost.
#include "core/importer/convert/chats.h"

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/importer/convert/agents.h"
#include "core/importer/convert/row_orders.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/v1_copy.h"
#include "core/json/write.h"

namespace tw::importer {

namespace {

constexpr std::string_view kChatSessions = "chat_sessions";
constexpr std::string_view kChatMessages = "chat_messages";

// Chats read a text only when it is not empty.
std::optional<std::string> chat_text(const json::Value& doc, std::string_view key) {
  const std::string* s = non_empty_text_member(doc, key);
  return s != nullptr ? std::optional<std::string>(*s) : std::nullopt;
}

// With `trash`, the deletion time from the options replaces the row's own, but only when the row
// has one. A row that was never deleted therefore stays undeleted.
std::optional<int64_t> chat_time(const ConversionInputs& in, const json::Value& doc, std::string_view key,
                                 bool trash = false) {
  auto t = time_column_ms(doc, key);
  if (t && trash && in.options.deletion_time) return in.options.deletion_time;
  return t;
}

// A missing or unknown role becomes System, so a message is not refused for its role.
core::MessageRole role_from_v1(const json::Value& doc) {
  const std::string* role = text_member(doc, "role");
  if (role != nullptr) {
    if (*role == "user") return core::MessageRole::User;
    if (*role == "assistant") return core::MessageRole::Assistant;
    if (*role == "tool") return core::MessageRole::Tool;
  }
  return core::MessageRole::System;
}

// Null, numbers and booleans are not empty here, so a caller that wants to skip null tests for it
// separately.
bool is_empty_value(const json::Value& v) {
  if (v.is_string()) return v.as_string().empty();
  if (v.is_array()) return v.as_array().empty();
  if (v.is_object()) return v.as_object().empty();
  return false;
}

// Takes integers only, without rounding: 640 passes, while 640.0 and "640" give none. An unsigned
// value above the int64 maximum gives none too, instead of wrapping to a negative number.
std::optional<int64_t> whole_int64(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Value::Kind::Int) return v->as_int();
  if (v->kind() == json::Value::Kind::UInt && v->as_uint() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(v->as_uint());
  }
  return std::nullopt;
}

// Collects one message while its content and metadata are read. Parts stay in the order they are
// added, which is the order they are shown in the command.
struct MessageBuild {
  std::vector<core::MessagePart> parts;
  json::Value extra;  // an object once something is kept
};

// The first call turns the null value into an object. Setting a key again replaces what it held.
void keep_extra(MessageBuild& m, std::string key, json::Value value) { m.extra.set(std::move(key), std::move(value)); }

// Turns one image into a file part. Whatever the part has no field for goes to the extra, under
// "imageThumbs" for the thumbnail and "content.images." plus the member name for the rest.
void add_image(ConversionOutputs& out, MessageBuild& m, const json::Value& image) {
  const json::Value* attachment = image.find("attachmentId");
  const std::string attachment_id = attachment != nullptr && attachment->is_string() ? attachment->as_string() : "";
  if (const json::Value* thumb = image.find("thumb"); thumb != nullptr && !thumb->is_null() && !is_empty_value(*thumb)) {
    // Thumbnails of one message share a single object keyed by attachment id, so the object built
    // so far is copied, extended and stored again.
    json::Value thumbs;
    if (const json::Value* kept = m.extra.find("imageThumbs"); kept != nullptr && kept->is_object()) thumbs = *kept;
    thumbs.set(attachment_id, *thumb);
    keep_extra(m, "imageThumbs", std::move(thumbs));
    count_note(out, "chatImageThumbnailKeptInMeta");
  }
  if (image.is_object()) {
    for (const auto& [key, value] : image.as_object()) {
      // These five are handled on their own above and below. Without the skip they would be kept a
      // second time.
      if (key == "mime" || key == "width" || key == "thumb" || key == "height" || key == "attachmentId") continue;
      keep_extra(m, "content.images." + key, value);
    }
  }
  core::FilePart file;
  file.attachment_id = attachment_id;
  if (const std::string* mime = text_member(image, "mime")) file.mime = *mime;
  file.width = whole_int64(image.find("width"));
  file.height = whole_int64(image.find("height"));
  // A size the file part cannot carry (640.0, "640px") is kept beside it rather than lost.
  if (image.is_object()) {
    for (std::string_view key : {"width", "height"}) {
      const json::Value* size = image.find(key);
      if (size != nullptr && !size->is_null() && !whole_int64(size)) {
        keep_extra(m, "content.images." + std::string(key), *size);
      }
    }
  }
  m.parts.emplace_back(std::move(file));
}

// Missing or null content gives one empty text part, text gives one text part, and an array or
// other plain value is kept as its JSON text: [1,"a"] becomes the text [1,"a"]. An object is taken
// apart member by member.
void add_content(ConversionOutputs& out, MessageBuild& m, const json::Value* content) {
  if (content == nullptr || content->is_null()) {
    m.parts.emplace_back(core::TextPart{""});
    return;
  }
  if (content->is_string()) {
    m.parts.emplace_back(core::TextPart{content->as_string()});
    return;
  }
  if (!content->is_object()) {
    m.parts.emplace_back(core::TextPart{json::to_text(*content)});
    return;
  }
  // Taken ahead of the loop so that the text comes first, wherever it stands in the object.
  if (const json::Value* text = content->find("text"); text != nullptr && text->is_string()) {
    m.parts.emplace_back(core::TextPart{text->as_string()});
  }
  for (const auto& [key, value] : content->as_object()) {
    if (key == "text") continue;
    if (key == "choices") {
      core::ChoicesPart choices;
      if (const std::string* prompt = text_member(value, "prompt")) choices.prompt = *prompt;
      const json::Value* options = value.find("options");
      // A missing list of options becomes an empty array, as in the part for {"prompt":"Pick"}.
      choices.options = options != nullptr ? *options : json::Value(json::Array{});
      m.parts.emplace_back(std::move(choices));
    } else if (key == "images") {
      if (value.is_array()) {
        for (const auto& image : value.as_array()) add_image(out, m, image);
      }
    } else if (key == "plan") {
      m.parts.emplace_back(core::PlanPart{value});
    } else if (key == "sources") {
      m.parts.emplace_back(core::SourcesPart{value});
    } else {
      // The "content." prefix keeps this apart from a metadata member of the same name, which is
      // stored under "metadata.".
      keep_extra(m, "content." + key, value);
    }
  }
}

// Context references become ref parts behind the content's parts, and the other members go to the
// extra. Metadata that is missing or not an object adds nothing.
void add_metadata(MessageBuild& m, const json::Value& doc) {
  std::optional<json::Value> meta = json_column(doc, "metadata");
  if (!meta || !meta->is_object()) return;
  for (const auto& [key, value] : meta->as_object()) {
    if (key == "context_refs") {
      if (!value.is_array()) continue;
      for (const auto& ref : value.as_array()) {
        core::RefPart part;
        const std::string* kind = text_member(ref, "kind");
        // The default covers a missing kind. An empty text is still text and stays empty.
        part.kind = kind != nullptr ? *kind : std::string("entry");
        const std::string* id = text_member(ref, "id");
        part.id = id != nullptr ? *id : std::string();
        if (const std::string* label = text_member(ref, "label")) part.label = *label;
        m.parts.emplace_back(std::move(part));
      }
    } else {
      keep_extra(m, "metadata." + key, value);
    }
  }
}

}  // namespace

// Runs in two passes, chats and then messages, because a message is accepted only if its chat was
// made in the first pass. Each chat or message row read here also gets its fate recorded.
void convert_chats(const ConversionInputs& in, ConversionOutputs& out) {
  // Keys and pointers borrow from the v1 rows, which must stay in place while the messages are
  // converted. If two turns share an id, the later row counts.
  std::unordered_map<std::string_view, const json::Value*> turns;
  for (const V1Row& row : v1_table(in, "ai_turns")) turns.insert_or_assign(row.id, &row.doc);

  std::unordered_set<std::string> made_chats;
  for (const V1Row* row : created_order(v1_table(in, kChatSessions))) {
    const json::Value& doc = row->doc;
    core::CreateChat chat;
    chat.id = row->id;
    chat.title = chat_text(doc, "title");
    if (auto key = chat_text(doc, "agent_key")) {
      std::string agent = agent_entry_for_key(in, out, *key);
      // An empty id means no agent could be found or made, and the chat is then left without one.
      if (!agent.empty()) chat.agent_entry_id = std::move(agent);
    }
    const json::Value* remembers = doc.find("remembers");
    // Only a literal false makes the chat incognito. A missing member or the text "false" does
    // not.
    chat.incognito = remembers != nullptr && remembers->is_bool() && !remembers->as_bool();
    chat.summary = chat_text(doc, "summary");
    chat.continued_from = chat_text(doc, "continued_from_session_id");
    chat.created_at = chat_time(in, doc, "created_at");
    chat.updated_at = chat_time(in, doc, "updated_at");
    chat.closed_at = chat_time(in, doc, "closed_at");
    chat.deleted_at = chat_time(in, doc, "deleted_at", true);
    made_chats.insert(row->id);
    out.slot(Slot::Chats).emplace_back(std::move(chat));
    record_row_fate(out, kChatSessions, row->id, RowFate::imported());
  }

  for (const V1Row* row : message_order(v1_table(in, kChatMessages))) {
    const json::Value& doc = row->doc;
    const std::string* session = text_member(doc, "session_id");
    // Drops the message when it names no chat or one that the first pass did not make, so no
    // message points to a chat that is not there.
    if (session == nullptr || !made_chats.contains(*session)) {
      record_row_fate(out, kChatMessages, row->id, RowFate::dropped("chat missing"));
      continue;
    }
    MessageBuild m;
    // Content goes before metadata, which puts the ref parts last.
    add_content(out, m, doc.find("content"));
    add_metadata(m, doc);
    if (auto action = chat_text(doc, "ai_action_id")) keep_extra(m, "aiActionId", json::Value(*action));

    core::MessageMeta meta;
    if (auto turn_id = chat_text(doc, "turn_id")) {
      auto found = turns.find(*turn_id);
      if (found != turns.end()) {
        const json::Value& turn = *found->second;
        meta.turn_id = *turn_id;
        meta.model = chat_text(turn, "model");
        // Token counts may be text or fractions and are rounded: "12.5" becomes 13.
        if (auto n = v1_number(turn.find("input_tokens"))) meta.input_tokens = round_saturating(*n);
        if (auto n = v1_number(turn.find("output_tokens"))) meta.output_tokens = round_saturating(*n);
        meta.cost_usd = v1_number(turn.find("actual_cost"));
        // The estimate steps in when the actual cost is missing or is no number, such as "n/a". An
        // actual cost of 0 is present and stays.
        if (!meta.cost_usd) meta.cost_usd = v1_number(turn.find("estimated_cost"));
        meta.status = chat_text(turn, "status");
      } else {
        // The turn is unknown, so its id goes to the extra and the meta's own turn id stays unset.
        keep_extra(m, "v1TurnId", json::Value(*turn_id));
        count_note(out, "messageTurnMissingKeptInExtra");
      }
    }
    // The extra is still null when nothing was kept, and then the meta has none.
    if (m.extra.is_object()) meta.extra = std::move(m.extra);

    core::AppendMessage message;
    message.id = row->id;
    message.chat_id = *session;
    message.role = role_from_v1(doc);
    message.parts = std::move(m.parts);
    // A message with nothing to report carries no meta at all, not an empty one.
    if (meta.turn_id || meta.model || meta.input_tokens || meta.output_tokens || meta.cost_usd || meta.status ||
        meta.extra) {
      message.meta = std::move(meta);
    }
    message.created_at = chat_time(in, doc, "created_at");
    out.slot(Slot::Messages).emplace_back(std::move(message));
    // The deletion travels in a second command, which must follow the append because it names the
    // message by its id.
    if (auto deleted = chat_time(in, doc, "deleted_at", true)) {
      out.slot(Slot::Messages)
          .emplace_back(core::SetRowTimes{core::RowTimesTable::ChatMessage, row->id, std::nullopt, deleted});
    }
    record_row_fate(out, kChatMessages, row->id, RowFate::imported());
  }
}

}  // namespace tw::importer
