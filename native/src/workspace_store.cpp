#include "workspace_store.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "identity_session.hpp"
#include "json.hpp"
#include "platform/fs.hpp"
#include "platform/user_dirs.hpp"

namespace kestrova {

const std::vector<std::string_view> workspace_folders = {
    "Documents",    "Templates",  "Shared",      "Mail/Inbox",       "Mail/Sent", "Mail/Drafts",
    "Mail/Archive", "Mail/Trash", "Mail/Outbox", "Mail/Attachments", "SyncQueue", "Metadata",
};

std::expected<fs::path, std::string> workspace_root() {
  auto documents = platform::documents_folder();
  if (!documents) return std::unexpected("Could not locate the user Documents folder.");
  return *documents / workspace_folder_name;
}

namespace {

bool is_folder(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates one folder and, when needed, its parents. A folder that already
// exists, or that someone else creates meanwhile, counts as success; a file in
// the way does not.
std::expected<void, std::string> create_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT && path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = create_folder(path.parent_path()); !parent) return parent;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    error = errno;
    if (is_folder(path)) return {};
    return std::unexpected(platform::os_error_text(error));
  }
  if (is_folder(path)) return {};
  return std::unexpected(platform::os_error_text(error));
}

}  // namespace

std::expected<void, std::string> ensure_workspace_tree(const fs::path& root) {
  for (auto folder : workspace_folders) {
    if (auto created = create_folder(root / folder); !created) return created;
  }
  return {};
}

std::expected<fs::path, std::string> open_workspace() {
  auto root = workspace_root();
  if (!root) return root;
  if (auto tree = ensure_workspace_tree(*root); !tree) return std::unexpected(tree.error());
  return root;
}

// ---------------------------------------------------------------- snapshot

namespace {

std::uint64_t unix_seconds(const struct timespec& time) {
  return time.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(time.tv_sec);
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The part of the file name after its last dot; none when the only dot is the
// first character. nullopt also when the extension is not valid UTF-8.
std::optional<std::string> extension_of(const fs::path& path) {
  // A copy: filename() is a temporary, and a reference into it would dangle.
  const std::string name = path.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!platform::is_valid_utf8(extension)) return std::nullopt;
  return extension;
}

// Calls visit(folder_fd, name) for each entry; work on an entry goes through
// the folder's descriptor, so the kernel does not walk the whole path again.
template <typename Visit>
bool list_folder(const fs::path& folder, int& error, Visit&& visit) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    error = errno;
    return false;
  }
  int folder_fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (!entry) {
      error = errno;
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!visit(folder_fd, name)) break;
  }
  ::closedir(dir);
  return error == 0;
}

}  // namespace

std::uint64_t count_entries(const fs::path& folder) {
  std::uint64_t count = 0;
  int error = 0;
  list_folder(folder, error, [&](int, std::string_view) {
    ++count;
    return true;
  });
  return count;
}

namespace {

DocumentSummary summary_from(const fs::path& path, const struct stat& info) {
  DocumentSummary summary;
  summary.size_bytes = static_cast<std::uint64_t>(info.st_size);
  summary.modified_at = unix_seconds(info.st_mtim);
  std::string extension = ascii_lower(extension_of(path).value_or(""));
  if (extension == "ods") summary.kind = "spreadsheet";
  else if (extension == "odp") summary.kind = "presentation";
  else if (extension == "pdf") summary.kind = "pdf";
  else summary.kind = "document";
  summary.name = platform::file_name_text(path).value_or("Untitled");
  summary.path = platform::path_text(path);
  summary.sync_state = "local_pending";
  return summary;
}

}  // namespace

std::expected<DocumentSummary, std::string> document_summary(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(platform::os_error_text(errno));
  return summary_from(path, info);
}

namespace {

std::expected<std::vector<DocumentSummary>, std::string> scan_documents(const fs::path& folder) {
  std::vector<DocumentSummary> documents;
  if (!platform::attributes_readable(folder)) return documents;
  int error = 0;
  std::optional<std::string> failure;
  bool listed = list_folder(folder, error, [&](int folder_fd, std::string_view name) {
    fs::path path = folder / name;
    auto extension = extension_of(path);
    if (!extension) return true;
    std::string lower = ascii_lower(*extension);
    if (lower != "odt" && lower != "ods" && lower != "odp" && lower != "pdf") return true;
    // Two attribute reads per document: the regular-file test, then the summary's.
    std::string entry(name);
    struct stat info;
    if (::fstatat(folder_fd, entry.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) return true;
    if (::fstatat(folder_fd, entry.c_str(), &info, 0) != 0) {
      failure = platform::os_error_text(errno);
      return false;
    }
    documents.push_back(summary_from(path, info));
    return true;
  });
  if (failure) return std::unexpected(*failure);
  if (!listed) return std::unexpected(platform::os_error_text(error));
  std::stable_sort(documents.begin(), documents.end(),
                   [](const DocumentSummary& a, const DocumentSummary& b) { return a.modified_at > b.modified_at; });
  return documents;
}

std::string identity_status(const std::optional<CloudSession>& session) {
  if (!session) return "Kestrova ID required";
  const Json& account = session->account;
  if (account.is_object()) {
    auto email = account.find("kestrovaEmail");
    if (email != account.end() && email->is_string()) return "signed in as " + email->get<std::string>();
  }
  return "signed in as Kestrova ID";
}

}  // namespace

std::expected<WorkspaceSnapshot, std::string> build_workspace_snapshot(const fs::path& root) {
  auto session = read_cloud_session(root);
  if (!session) return std::unexpected(session.error());

  WorkspaceSnapshot snapshot;
  for (const char* name : {"Documents", "Templates", "Shared", "Mail", "SyncQueue"}) {
    fs::path path = root / name;
    snapshot.folders.push_back(FolderSummary{name, platform::path_text(path), count_entries(path)});
  }
  snapshot.root_dir = platform::path_text(root);

  auto documents = scan_documents(root / "Documents");
  if (!documents) return std::unexpected(documents.error());
  snapshot.documents = std::move(*documents);

  for (const char* name : {"Inbox", "Sent", "Drafts", "Archive", "Trash", "Outbox"}) {
    std::uint64_t count = count_entries(root / "Mail" / name);
    std::string_view mailbox = name;
    snapshot.mailboxes.push_back(MailboxSummary{name, count, mailbox == "Inbox" ? count : 0,
                                                mailbox == "Outbox" && count > 0 ? "queued" : "local"});
  }

  snapshot.sync_queue = load_sync_queue(root);

  snapshot.status.initialized = true;
  snapshot.status.encryption_status = "planned: SQLCipher/keychain envelope";
  snapshot.status.identity_status = identity_status(*session);
  snapshot.status.office_adapter = "OpenDocument editing enabled for text, spreadsheets and presentations";
  snapshot.status.mail_adapter = "Kestrova Mail account connected and locked as primary";
  snapshot.status.sync_adapter = "ready for Kestrova Files and Mail sync adapters";
  snapshot.cloud_session = std::move(*session);
  return snapshot;
}

std::expected<WorkspaceSnapshot, std::string> get_workspace_snapshot() {
  auto root = open_workspace();
  if (!root) return std::unexpected(root.error());
  return build_workspace_snapshot(*root);
}

// -------------------------------------------------------------- sync queue

std::expected<void, std::string> queue_sync_job(const fs::path& root, std::string_view kind,
                                                std::string_view title, std::string_view detail) {
  std::uint64_t created_at = platform::unix_now();
  std::string id = std::string(kind) + "-" + std::to_string(created_at);
  // Members in ascending key order, as the job files have always been laid out.
  OrderedJson job = {{"created_at", created_at},     {"detail", detail}, {"id", id},
                     {"kind", kind},                 {"state", "queued"}, {"title", title}};
  std::string text = json::write_pretty(job);

  fs::path folder = root / "SyncQueue";
  auto temp = platform::TempFile::create_beside(folder / (id + ".json"));
  if (!temp) return std::unexpected(temp.error());
  if (auto written = temp->write_all(text); !written) return written;
  if (auto flushed = temp->flush(); !flushed) return flushed;
  // A second job of the same kind in the same second must not replace the
  // first: it takes the next free numbered name; its id stays as formed.
  for (unsigned n = 1;; ++n) {
    fs::path path = folder / (n == 1 ? id + ".json" : id + "-" + std::to_string(n) + ".json");
    auto placed = temp->place_exclusively(path);
    if (!placed) return std::unexpected(placed.error());
    if (*placed == platform::TempFile::Placed::placed) return {};
  }
}

namespace {

SyncJob job_from_value(const Json& value) {
  SyncJob job{"job", "sync", "Sync job", "", 0, "queued"};
  if (!value.is_object()) return job;
  auto text = [&](const char* key, std::string& out) {
    auto found = value.find(key);
    if (found != value.end() && found->is_string()) out = found->get<std::string>();
  };
  text("id", job.id);
  text("kind", job.kind);
  text("title", job.title);
  text("detail", job.detail);
  text("state", job.state);
  auto created = value.find("created_at");
  if (created != value.end() && created->is_number_unsigned()) job.created_at = created->get<std::uint64_t>();
  return job;
}

}  // namespace

std::vector<SyncJob> load_sync_queue(const fs::path& root) {
  std::vector<SyncJob> jobs;
  fs::path folder = root / "SyncQueue";
  int error = 0;
  list_folder(folder, error, [&](int folder_fd, std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") return true;
    auto content = platform::read_file_at(folder_fd, std::string(name));
    if (!content || !platform::is_valid_utf8(*content)) return true;
    auto value = json::parse_strict(*content);
    if (!value) return true;
    jobs.push_back(job_from_value(*value));
    return true;
  });
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const SyncJob& a, const SyncJob& b) { return a.created_at > b.created_at; });
  return jobs;
}

}  // namespace kestrova
