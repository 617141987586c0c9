#include "records.hpp"

namespace kestrova {

OrderedJson to_json(const FolderSummary& row) {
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

}  // namespace kestrova
