#include "workspace_store.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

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
  // The session file is replaced through a named temporary file; a command
  // killed at that moment leaves it behind, and the next command removes it.
  platform::remove_orphaned_temp_files(*root / "Metadata");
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
std::optional<std::string> extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view extension = name.substr(dot + 1);
  if (!platform::is_valid_utf8(extension)) return std::nullopt;
  return std::string(extension);
}

// Calls visit(folder_fd, name) for each entry, name being NUL-terminated; work
// on an entry goes through the folder's descriptor, so the kernel does not
// walk the whole path again.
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

// name is the last component of the native path full_path.
DocumentSummary summary_from(std::string_view full_path, std::string_view name, const struct stat& info) {
  DocumentSummary summary;
  summary.size_bytes = static_cast<std::uint64_t>(info.st_size);
  summary.modified_at = unix_seconds(info.st_mtim);
  std::string extension = ascii_lower(extension_of(name).value_or(""));
  if (extension == "ods") summary.kind = "spreadsheet";
  else if (extension == "odp") summary.kind = "presentation";
  else if (extension == "pdf") summary.kind = "pdf";
  else summary.kind = "document";
  summary.name = platform::is_valid_utf8(name) ? std::string(name) : "Untitled";
  summary.path = platform::lossy_utf8(full_path);
  summary.sync_state = "local_pending";
  return summary;
}

}  // namespace

std::expected<DocumentSummary, std::string> document_summary(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(platform::os_error_text(errno));
  const std::string name = path.filename().native();
  return summary_from(path.native(), name, info);
}

namespace {

// Also counts the folder's entries, which the folder row reports: the folder
// is listed once for both.
std::expected<std::vector<DocumentSummary>, std::string> scan_documents(const fs::path& folder,
                                                                        std::uint64_t& entries) {
  std::vector<DocumentSummary> documents;
  if (!platform::attributes_readable(folder)) return documents;
  int error = 0;
  std::optional<std::string> failure;
  const std::string prefix = (folder / "").native();
  bool listed = list_folder(folder, error, [&](int folder_fd, std::string_view name) {
    ++entries;
    auto extension = extension_of(name);
    if (!extension) return true;
    std::string lower = ascii_lower(*extension);
    if (lower != "odt" && lower != "ods" && lower != "odp" && lower != "pdf") return true;
    // Two attribute reads per document: the regular-file test, then the summary's.
    const char* entry = name.data();  // the listing's own NUL-terminated name
    struct stat info;
    if (::fstatat(folder_fd, entry, &info, 0) != 0 || !S_ISREG(info.st_mode)) return true;
    if (::fstatat(folder_fd, entry, &info, 0) != 0) {
      failure = platform::os_error_text(errno);
      return false;
    }
    documents.push_back(summary_from(prefix + std::string(name), name, info));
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

std::vector<SyncJob> read_sync_queue(const fs::path& root, std::uint64_t& entries);

std::expected<WorkspaceSnapshot, std::string> build_workspace_snapshot(const fs::path& root) {
  auto session = read_cloud_session(root);
  if (!session) return std::unexpected(session.error());

  WorkspaceSnapshot snapshot;
  snapshot.root_dir = platform::path_text(root);

  // Documents and SyncQueue are listed once, for their rows and their counts.
  std::uint64_t document_entries = 0, queue_entries = 0;
  auto documents = scan_documents(root / "Documents", document_entries);
  if (!documents) return std::unexpected(documents.error());
  snapshot.documents = std::move(*documents);

  for (const char* name : {"Inbox", "Sent", "Drafts", "Archive", "Trash", "Outbox"}) {
    std::uint64_t count = count_entries(root / "Mail" / name);
    std::string_view mailbox = name;
    snapshot.mailboxes.push_back(MailboxSummary{name, count, mailbox == "Inbox" ? count : 0,
                                                mailbox == "Outbox" && count > 0 ? "queued" : "local"});
  }

  snapshot.sync_queue = read_sync_queue(root, queue_entries);

  for (const char* name : {"Documents", "Templates", "Shared", "Mail", "SyncQueue"}) {
    fs::path path = root / name;
    std::string_view folder = name;
    std::uint64_t count = folder == "Documents" ? document_entries
                          : folder == "SyncQueue" ? queue_entries
                                                  : count_entries(path);
    snapshot.folders.push_back(FolderSummary{name, platform::path_text(path), count});
  }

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

// Reads one job file's members straight from the parser's events, without
// building the whole value: the queue can hold many thousands of files. The
// text must still be one well-formed JSON value with no key given twice.
class JobReader : public nlohmann::json_sax<Json> {
 public:
  SyncJob job{"job", "sync", "Sync job", "", 0, "queued"};

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t value) override {
    if (top_level_member() && member_ == "created_at") job.created_at = value;
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (top_level_member()) {
      if (member_ == "id") job.id = std::move(value);
      else if (member_ == "kind") job.kind = std::move(value);
      else if (member_ == "title") job.title = std::move(value);
      else if (member_ == "detail") job.detail = std::move(value);
      else if (member_ == "state") job.state = std::move(value);
    }
    return scalar();
  }
  bool start_object(std::size_t) override {
    if (open_.empty()) root_is_object_ = true;
    open_.push_back(Open{true, {}});
    return true;
  }
  bool start_array(std::size_t) override {
    open_.push_back(Open{false, {}});
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (!open_.back().remember(name)) return false;  // a key given twice
    if (open_.size() == 1) member_ = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Open {
    bool object;
    // A job has a handful of members: a short list is searched; a wide
    // object moves to a set, so it never costs the square of its size.
    std::vector<std::string> few;
    std::set<std::string> many;

    bool remember(const std::string& name) {
      if (many.empty() && few.size() < 16) {
        if (std::find(few.begin(), few.end(), name) != few.end()) return false;
        few.push_back(name);
        return true;
      }
      if (many.empty()) many.insert(few.begin(), few.end());
      return many.insert(name).second;
    }
  };
  bool top_level_member() const { return root_is_object_ && open_.size() == 1; }
  bool scalar() { return true; }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Open> open_;
  bool root_is_object_ = false;
  std::string member_;
};

std::optional<SyncJob> read_job(const std::string& text) {
  // No JSON text holds a NUL byte; the parser would stop reading at one.
  if (text.find('\0') != std::string::npos || !platform::is_valid_utf8(text)) return std::nullopt;
  JobReader reader;
  if (!Json::sax_parse(text.data(), text.data() + text.size(), &reader)) return std::nullopt;
  return std::move(reader.job);
}

}  // namespace

std::vector<SyncJob> load_sync_queue(const fs::path& root) {
  std::uint64_t entries = 0;
  return read_sync_queue(root, entries);
}

std::vector<SyncJob> read_sync_queue(const fs::path& root, std::uint64_t& entries) {
  std::vector<SyncJob> jobs;
  fs::path folder = root / "SyncQueue";
  int error = 0;
  list_folder(folder, error, [&](int folder_fd, std::string_view name) {
    ++entries;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") return true;
    auto content = platform::read_file_at(folder_fd, name.data());
    if (!content) return true;
    if (auto job = read_job(*content)) jobs.push_back(std::move(*job));
    return true;
  });
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const SyncJob& a, const SyncJob& b) { return a.created_at > b.created_at; });
  return jobs;
}

}  // namespace kestrova
