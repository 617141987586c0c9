/*
 * Converts the workspace records to ordered JSON, one to_json overload per record. It can also
 * write a whole snapshot as compact JSON text without building the tree. The rows helper maps each
 * vector element through the matching overload, and to_json(WorkspaceSnapshot) nests the results.
 * write_snapshot_json drives CompactWriter, which appends tokens to one string and tracks only
 * whether a comma is due. It must emit the same keys, in the same order, as the to_json overloads,
 * so a field added to one path has to be added to the other.
 */
#include "records.hpp"

namespace kestrova {

OrderedJson to_json(const FolderSummary& row) {
  // OrderedJson keeps insertion order, so keys appear as listed here, and write_snapshot_json must
  // list them the same way.
  return OrderedJson{{"name", row.name}, {"path", row.path}, {"item_count", row.item_count}};
}

OrderedJson to_json(const DocumentSummary& row) {
  return OrderedJson{{"name", row.name},           {"kind", row.kind},
                     {"path", row.path},           {"size_bytes", row.size_bytes},
                     {"modified_at", row.modified_at}, {"sync_state", row.sync_state}};
}

OrderedJson to_json(const MailboxSummary& row) {
  return OrderedJson{
      {"name", row.name}, {"count", row.count}, {"unread", row.unread}, {"sync_state", row.sync_state}};
}

OrderedJson to_json(const SyncJob& job) {
  return OrderedJson{{"id", job.id},         {"kind", job.kind},
                     {"title", job.title},   {"detail", job.detail},
                     {"created_at", job.created_at}, {"state", job.state}};
}

OrderedJson to_json(const WorkspaceStatus& status) {
  return OrderedJson{{"initialized", status.initialized},
                     {"encryption_status", status.encryption_status},
                     {"identity_status", status.identity_status},
                     {"office_adapter", status.office_adapter},
                     {"mail_adapter", status.mail_adapter},
                     {"sync_adapter", status.sync_adapter}};
}

OrderedJson to_json(const DeviceIdentity& identity) {
  return OrderedJson{{"deviceId", identity.deviceId},
                     {"deviceName", identity.deviceName},
                     {"devicePublicKey", identity.devicePublicKey}};
}

OrderedJson to_json(const CloudSession& session) {
  // Nested values come from parsed JSON, whose objects keep their keys in
  // ascending byte order; converting keeps that order.
  return OrderedJson{{"baseUrl", session.baseUrl},     {"offlineToken", session.offlineToken},
                     {"user", session.user},           {"account", session.account},
                     {"device", session.device},       {"mailAccounts", session.mailAccounts},
                     {"services", session.services},   {"savedAt", session.savedAt}};
}

namespace {
// Resolves to_json by overload on T; an empty vector gives "[]", never null.
template <typename T>
OrderedJson rows(const std::vector<T>& items) {
  OrderedJson list = OrderedJson::array();
  for (const auto& item : items) list.push_back(to_json(item));
  return list;
}
}  // namespace

OrderedJson to_json(const WorkspaceSnapshot& snapshot) {
  return OrderedJson{{"root_dir", snapshot.root_dir},
                     {"folders", rows(snapshot.folders)},
                     {"documents", rows(snapshot.documents)},
                     {"mailboxes", rows(snapshot.mailboxes)},
                     {"sync_queue", rows(snapshot.sync_queue)},
                     {"status", to_json(snapshot.status)},
                     {"cloud_session", snapshot.cloud_session ? to_json(*snapshot.cloud_session) : OrderedJson()}};
}

namespace {

// Streaming JSON emitter. need_comma_ is true after a complete value and false right after an
// opening bracket or a key, so separate() writes a comma only between siblings. Callers must
// follow each key inside an object with exactly one value and must balance open and close
// themselves, since nothing is checked.
class CompactWriter {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}

  void key(std::string_view name) {
    string(name);
    out_ += ':';
    // The value that follows a key must not get a comma before it.
    need_comma_ = false;
  }
  void string(std::string_view text) {
    separate();
    out_ += '"';
    static const char hex[] = "0123456789abcdef";
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      auto byte = static_cast<unsigned char>(c);
      // Bytes at or above 0x20, other than quote and backslash, are copied later in bulk; UTF-8
      // multibyte sequences therefore pass through unchanged.
      if (byte >= 0x20 && c != '"' && c != '\\') continue;
      // Flushes the run of plain bytes before this one, then restarts the run after it.
      out_.append(text, plain_from, i - plain_from);
      plain_from = i + 1;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          out_ += "\\u00";
          out_ += hex[byte >> 4];
          out_ += hex[byte & 15];
      }
    }
    out_.append(text, plain_from, text.size() - plain_from);
    out_ += '"';
    need_comma_ = true;
  }
  void number(std::uint64_t value) { raw(std::to_string(value)); }
  void boolean(bool value) { raw(value ? "true" : "false"); }
  void raw(const std::string& json) {
    separate();
    out_ += json;
    need_comma_ = true;
  }
  void open(char bracket) {
    separate();
    out_ += bracket;
    need_comma_ = false;
  }
  void close(char bracket) {
    // No separate() call here, so no comma precedes a closing bracket; setting need_comma_ gives
    // the next sibling one.
    out_ += bracket;
    need_comma_ = true;
  }

 private:
  void separate() {
    if (need_comma_) out_ += ',';
  }
  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace

std::string write_snapshot_json(const WorkspaceSnapshot& snapshot) {
  std::string out;
  // Reserves a rough estimate so long lists cause fewer reallocations; longer output simply grows
  // the string.
  out.reserve(512 + 320 * (snapshot.documents.size() + snapshot.sync_queue.size()));
  CompactWriter w(out);
  w.open('{');
  w.key("root_dir");
  w.string(snapshot.root_dir);
  w.key("folders");
  w.open('[');
  for (const auto& row : snapshot.folders) {
    w.open('{');
    // The comma operator runs key and then value within one statement.
    w.key("name"), w.string(row.name);
    w.key("path"), w.string(row.path);
    // std::to_string writes a uint64 exactly, so 18446744073709551615 is not rounded.
    w.key("item_count"), w.number(row.item_count);
    w.close('}');
  }
  w.close(']');
  w.key("documents");
  w.open('[');
  for (const auto& row : snapshot.documents) {
    w.open('{');
    w.key("name"), w.string(row.name);
    w.key("kind"), w.string(row.kind);
    w.key("path"), w.string(row.path);
    w.key("size_bytes"), w.number(row.size_bytes);
    w.key("modified_at"), w.number(row.modified_at);
    w.key("sync_state"), w.string(row.sync_state);
    w.close('}');
  }
  w.close(']');
  w.key("mailboxes");
  w.open('[');
  for (const auto& row : snapshot.mailboxes) {
    w.open('{');
    w.key("name"), w.string(row.name);
    w.key("count"), w.number(row.count);
    w.key("unread"), w.number(row.unread);
    w.key("sync_state"), w.string(row.sync_state);
    w.close('}');
  }
  w.close(']');
  w.key("sync_queue");
  w.open('[');
  for (const auto& job : snapshot.sync_queue) {
    w.open('{');
    w.key("id"), w.string(job.id);
    w.key("kind"), w.string(job.kind);
    w.key("title"), w.string(job.title);
    w.key("detail"), w.string(job.detail);
    w.key("created_at"), w.number(job.created_at);
    w.key("state"), w.string(job.state);
    w.close('}');
  }
  w.close(']');
  const WorkspaceStatus& status = snapshot.status;
  w.key("status");
  w.open('{');
  w.key("initialized"), w.boolean(status.initialized);
  w.key("encryption_status"), w.string(status.encryption_status);
  w.key("identity_status"), w.string(status.identity_status);
  w.key("office_adapter"), w.string(status.office_adapter);
  w.key("mail_adapter"), w.string(status.mail_adapter);
  w.key("sync_adapter"), w.string(status.sync_adapter);
  w.close('}');
  w.key("cloud_session");
  // The session holds free-form Json, so the library dumps it with no indent and the text is
  // spliced in raw. Invalid UTF-8 inside the session is replaced rather than throwing.
  w.raw(snapshot.cloud_session ? to_json(*snapshot.cloud_session).dump(-1, ' ', false, OrderedJson::error_handler_t::replace)
                               : "null");
  w.close('}');
  return out;
}

}  // namespace kestrova
