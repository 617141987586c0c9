#pragma once
// Plain records exchanged with the page and stored on disk, with their JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova {

// Parsed values keep object members in ascending byte order of their keys.
using Json = nlohmann::json;
// Records are written with their members in the order the record gives.
using OrderedJson = nlohmann::ordered_json;

struct FolderSummary {
  std::string name;
  std::string path;
  std::uint64_t item_count = 0;
};

struct DocumentSummary {
  std::string name;
  std::string kind;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_at = 0;
  std::string sync_state;
};

struct MailboxSummary {
  std::string name;
  std::uint64_t count = 0;
  std::uint64_t unread = 0;
  std::string sync_state;
};

struct SyncJob {
  std::string id;
  std::string kind;
  std::string title;
  std::string detail;
  std::uint64_t created_at = 0;
  std::string state;
};

struct WorkspaceStatus {
  bool initialized = true;
  std::string encryption_status;
  std::string identity_status;
  std::string office_adapter;
  std::string mail_adapter;
  std::string sync_adapter;
};

struct DeviceIdentity {
  std::string deviceId;
  std::string deviceName;
  std::string devicePublicKey;
};

struct CloudSession {
  std::string baseUrl;
  std::string offlineToken;
  Json user;
  Json account;
  Json device;
  Json mailAccounts = Json::array();
  Json services;
  std::uint64_t savedAt = 0;
};

struct WorkspaceSnapshot {
  std::string root_dir;
  std::vector<FolderSummary> folders;
  std::vector<DocumentSummary> documents;
  std::vector<MailboxSummary> mailboxes;
  std::vector<SyncJob> sync_queue;
  WorkspaceStatus status;
  std::optional<CloudSession> cloud_session;
};

OrderedJson to_json(const FolderSummary& row);
OrderedJson to_json(const DocumentSummary& row);
OrderedJson to_json(const MailboxSummary& row);
OrderedJson to_json(const SyncJob& job);
OrderedJson to_json(const WorkspaceStatus& status);
OrderedJson to_json(const DeviceIdentity& identity);
OrderedJson to_json(const CloudSession& session);
OrderedJson to_json(const WorkspaceSnapshot& snapshot);

// The snapshot as compact JSON, the same text as dumping to_json(snapshot),
// written directly: a snapshot can list many thousands of rows.
std::string write_snapshot_json(const WorkspaceSnapshot& snapshot);

}  // namespace kestrova
