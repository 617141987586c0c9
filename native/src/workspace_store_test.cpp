/*
 * Tests the workspace store inside a temporary home folder: finding the root through
 * user-dirs.dirs, creating and repairing the folder tree, building snapshots, and writing and
 * reading sync-job files. Every fixture derives from testing::TempHome and uses its home(),
 * documents() and root() paths. Snapshot's SetUp builds the tree first, and SyncQueue inherits
 * that setup. Files are placed with write_bytes and their times are set through utimensat, so
 * sorting checks depend on the file contents and times; only job ids and job file names depend on
 * the current second.
 */
#include "workspace_store.hpp"

#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "testing/test_support.hpp"

namespace kestrova {
namespace {

using testing::read_bytes;
using testing::write_bytes;
using ::testing::ElementsAre;

// Adds nothing to TempHome; the separate fixture names only group the tests.
class WorkspaceLocation : public testing::TempHome {};

// The cases cover four inputs: no user-dirs.dirs (falls back to home/Documents), a $HOME-relative
// entry, an absolute non-ASCII entry after other lines, and a file with no documents entry (again
// home/Documents).
TEST_F(WorkspaceLocation, DocumentsFolderComesFromUserDirs) {
  struct Case {
    std::string line;  // empty: no user-dirs.dirs at all
    fs::path expected_documents;
  } cases[] = {
      {"", home() / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home() / "Dokumente"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/srv/docs/Ünïcode\"\n", "/srv/docs/Ünïcode"},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", home() / "Documents"},
  };
  for (const auto& c : cases) {
    // The file is removed before each case so that the empty-line case sees no file and no case
    // inherits the previous one's content.
    fs::remove(home() / ".config" / "user-dirs.dirs");
    if (!c.line.empty()) write_bytes(home() / ".config" / "user-dirs.dirs", c.line);
    auto root = workspace_root();
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, c.expected_documents / "Kestrova Offline Workspace") << c.line;
  }
}

// Only the ~/.config location is written, so the expected Papers folder can only come from the
// fallback when XDG_CONFIG_HOME is absent.
TEST_F(WorkspaceLocation, UnsetXdgConfigHomeReadsDotConfig) {
  unsetenv("XDG_CONFIG_HOME");
  write_bytes(home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  EXPECT_EQ(*workspace_root(), home() / "Papers" / "Kestrova Offline Workspace");
}

// Collects a folder's direct child names into a set, so comparisons ignore the listing order.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class WorkspaceTree : public testing::TempHome {};

// workspace_folders has twelve entries but yields six top-level names: Mail is not in the list and
// is made as the parent of Mail/Inbox by create_folder's ENOENT branch. The recursive walk then
// confirms that no file was written.
TEST_F(WorkspaceTree, FirstCallCreatesTheTwelveFoldersAndNoFile) {
  ASSERT_TRUE(ensure_workspace_tree(root()));
  EXPECT_EQ(entries(root()), (std::set<std::string>{"Documents", "Templates", "Shared", "Mail", "SyncQueue", "Metadata"}));
  EXPECT_EQ(entries(root() / "Mail"),
            (std::set<std::string>{"Inbox", "Sent", "Drafts", "Archive", "Trash", "Outbox", "Attachments"}));
  for (const auto& entry : fs::recursive_directory_iterator(root())) EXPECT_TRUE(entry.is_directory()) << entry.path();
}

// On the second run an existing folder counts as success (mkdir fails, and is_folder holds), so
// the Inbox file stays put; only the removed Outbox is made again, and it is empty.
TEST_F(WorkspaceTree, SecondCallKeepsContentAndRecreatesDeletedFolders) {
  ASSERT_TRUE(ensure_workspace_tree(root()));
  write_bytes(root() / "Mail" / "Inbox" / "a.eml", "kept");
  fs::remove_all(root() / "Mail" / "Outbox");
  ASSERT_TRUE(ensure_workspace_tree(root()));
  EXPECT_EQ(read_bytes(root() / "Mail" / "Inbox" / "a.eml"), "kept");
  EXPECT_TRUE(fs::is_directory(root() / "Mail" / "Outbox"));
  EXPECT_TRUE(fs::is_empty(root() / "Mail" / "Outbox"));
}

TEST_F(WorkspaceTree, TemporaryFilesOfEndedWritersAreRemoved) {
  ASSERT_TRUE(ensure_workspace_tree(root()));
  // A child that exits at once and is reaped gives a process id that is no longer running, which
  // is what marks its temporary file as orphaned.
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  fs::path metadata = root() / "Metadata";
  std::string orphan = ".kestrova-" + std::to_string(ended) + "-00ff.tmp";
  std::string own = ".kestrova-" + std::to_string(getpid()) + "-00ff.tmp";
  // Process 1 is always running, so its file must survive, just like the file of this test's own
  // process.
  std::string running = ".kestrova-1-00ff.tmp";
  for (const auto& name : {orphan, own, running, std::string(".kestrova-x-1.tmp"), std::string("notes.tmp")}) {
    write_bytes(metadata / name, "partial");
  }
  ASSERT_TRUE(open_workspace());
  EXPECT_FALSE(fs::exists(metadata / orphan));
  for (const char* kept : {".kestrova-x-1.tmp", "notes.tmp"}) EXPECT_TRUE(fs::exists(metadata / kept)) << kept;
  EXPECT_TRUE(fs::exists(metadata / own));
  EXPECT_TRUE(fs::exists(metadata / running));
}

// SyncQueue is the eleventh folder: the ten before it, Mail/Attachments among them, already exist.
// mkdir fails with EEXIST on the file, is_folder is false, and the loop returns before Metadata is
// made.
TEST_F(WorkspaceTree, FileInTheWayStopsAtThatFolder) {
  write_bytes(root() / "SyncQueue", "not a folder");
  auto result = ensure_workspace_tree(root());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File exists (os error 17)");
  EXPECT_TRUE(fs::is_directory(root() / "Mail" / "Attachments"));
  EXPECT_FALSE(fs::exists(root() / "Metadata"));
}

// Tracing the call: mkdir of root()/Documents fails with ENOENT, so create_folder recurses to
// root(). mkdir of root() inside the read-only folder then fails with EACCES, and that error comes
// back unchanged.
TEST_F(WorkspaceTree, ReadOnlyDocumentsFolderGivesTheSystemText) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  fs::create_directories(documents());
  fs::permissions(documents(), fs::perms::owner_read | fs::perms::owner_exec);
  auto result = ensure_workspace_tree(root());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Permission denied (os error 13)");
}

// ------------------------------------------------------------------ snapshot

class Snapshot : public testing::TempHome {
 protected:
  // The base SetUp runs first because it creates the home paths the tree is built in; an ASSERT
  // failure here stops the test before its body.
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_workspace_tree(root()));
  }
  // Sets both the access and the modification time to mtime whole seconds. A negative mtime is
  // allowed, which lets a test reach the clamp in unix_seconds.
  void touch(const fs::path& path, std::int64_t mtime, const std::string& bytes = "x") {
    write_bytes(path, bytes);
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

// Mail's row is folders[3] and counts 7: its seven subfolders. cloud_session is null because no
// session file exists yet, and every one of the six mailboxes gets a row even when empty.
TEST_F(Snapshot, EmptyWorkspace) {
  auto snapshot = build_workspace_snapshot(root());
  ASSERT_TRUE(snapshot) << snapshot.error();
  OrderedJson json = to_json(*snapshot);
  EXPECT_EQ(json["root_dir"], root().string());
  std::vector<std::string> keys;
  for (auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("root_dir", "folders", "documents", "mailboxes", "sync_queue", "status", "cloud_session"));
  EXPECT_EQ(json["folders"][3], (OrderedJson{{"name", "Mail"}, {"path", (root() / "Mail").string()}, {"item_count", 7}}));
  EXPECT_TRUE(json["cloud_session"].is_null());
  EXPECT_EQ(json["status"]["identity_status"], "Kestrova ID required");
  EXPECT_EQ(json["status"]["encryption_status"], "planned: SQLCipher/keychain envelope");
  EXPECT_EQ(json["mailboxes"].size(), 6u);
}

// Four files pass. REPORT.PDF passes because its extension is lowercased before the test, while
// notes.txt, archive.odt.bak (extension bak) and .odt (the dot is the first character) do not.
// old.odt is a folder, which the S_ISREG test rejects.
TEST_F(Snapshot, DocumentsAreOfficeFilesNewestFirst) {
  fs::path docs = root() / "Documents";
  touch(docs / "A.odt", 100);
  touch(docs / "REPORT.PDF", 300);
  touch(docs / "C.ods", 300);
  touch(docs / "Old.odp", -5);
  touch(docs / "notes.txt", 500);
  touch(docs / "archive.odt.bak", 500);
  touch(docs / ".odt", 500);
  fs::create_directories(docs / "old.odt");
  auto snapshot = build_workspace_snapshot(root());
  ASSERT_TRUE(snapshot) << snapshot.error();
  std::vector<std::string> names, kinds;
  for (const auto& d : snapshot->documents) {
    names.push_back(d.name);
    kinds.push_back(d.kind);
  }
  // The two files of second 300 keep their listing order between themselves.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 2), (std::set<std::string>{"REPORT.PDF", "C.ods"}));
  EXPECT_EQ(names[2], "A.odt");
  EXPECT_EQ(names[3], "Old.odp");
  // Old.odp has modification time -5; unix_seconds clamps negative seconds to 0, so it sorts last.
  EXPECT_EQ(snapshot->documents[3].modified_at, 0u);
  EXPECT_EQ(snapshot->documents[3].kind, "presentation");
  EXPECT_EQ(snapshot->documents[2].kind, "document");
  EXPECT_EQ(snapshot->documents[2].size_bytes, 1u);
  EXPECT_EQ(snapshot->documents[2].sync_state, "local_pending");
  EXPECT_EQ(snapshot->documents[2].path, (docs / "A.odt").string());
  // All eight Documents entries are counted, the five skipped ones included, because the count is
  // taken for every entry before any filtering.
  EXPECT_EQ(snapshot->folders[0].item_count, 8u);
}

// The dot file counts toward Inbox too, and Inbox reports all of its entries as unread. Outbox
// turns queued once it holds one file, and Attachments gets no mailbox row.
TEST_F(Snapshot, MailboxCountsAndStates) {
  for (auto name : {"1.eml", "2.eml", ".hidden"}) write_bytes(root() / "Mail" / "Inbox" / name, "m");
  write_bytes(root() / "Mail" / "Outbox" / "q.eml", "m");
  write_bytes(root() / "Mail" / "Attachments" / "a.bin", "m");
  auto snapshot = build_workspace_snapshot(root());
  ASSERT_TRUE(snapshot);
  std::vector<std::string> rows;
  for (const auto& m : snapshot->mailboxes) {
    rows.push_back(m.name + " " + std::to_string(m.count) + " " + std::to_string(m.unread) + " " + m.sync_state);
  }
  EXPECT_THAT(rows, ElementsAre("Inbox 3 3 local", "Sent 0 0 local", "Drafts 0 0 local", "Archive 0 0 local",
                                "Trash 0 0 local", "Outbox 1 0 queued"));
}

// With Documents gone, attributes_readable fails, so scan_documents returns an empty list without
// listing; the snapshot still succeeds and the entry count stays 0.
TEST_F(Snapshot, DeletedDocumentsFolderGivesEmptyList) {
  fs::remove_all(root() / "Documents");
  auto snapshot = build_workspace_snapshot(root());
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->documents.empty());
  EXPECT_EQ(snapshot->folders[0].item_count, 0u);
}

// Only a string kestrovaEmail inside an object account is used, even an empty one. A number, a
// missing key, null or an array all give the generic text. Each case overwrites the session file
// before the snapshot is built.
TEST_F(Snapshot, IdentityStatusFollowsTheSessionAccount) {
  struct Case {
    const char* account;
    const char* expected;
  } cases[] = {
      {R"({"kestrovaEmail": "ana@kestrova.com"})", "signed in as ana@kestrova.com"},
      {R"({"kestrovaEmail": ""})", "signed in as "},
      {R"({"kestrovaEmail": 5})", "signed in as Kestrova ID"},
      {R"({"other": "x"})", "signed in as Kestrova ID"},
      {"null", "signed in as Kestrova ID"},
      {R"(["kestrovaEmail"])", "signed in as Kestrova ID"},
  };
  for (const auto& c : cases) {
    write_bytes(root() / "Metadata" / "cloud-session.json",
                std::string(R"({"baseUrl": "https://p", "offlineToken": "t", "user": {}, "account": )") + c.account +
                    R"(, "device": {}, "mailAccounts": [], "services": {}, "savedAt": 1})");
    auto snapshot = build_workspace_snapshot(root());
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->status.identity_status, c.expected) << c.account;
    ASSERT_TRUE(snapshot->cloud_session);
    EXPECT_EQ(snapshot->cloud_session->offlineToken, "t");
  }
}

// read_cloud_session's error is returned as the snapshot's error, and it ends with the parse
// position.
TEST_F(Snapshot, InvalidSessionFileFailsTheSnapshot) {
  write_bytes(root() / "Metadata" / "cloud-session.json", "{not json");
  auto snapshot = build_workspace_snapshot(root());
  ASSERT_FALSE(snapshot);
  EXPECT_THAT(snapshot.error(), ::testing::MatchesRegex(".* at line 1 column [0-9]+"));
}

// ---------------------------------------------------------------- sync queue

class SyncQueue : public Snapshot {};

// The file name is file_upload-<seconds>.json. The substr skips the 12-character prefix and keeps
// size minus 17 characters (prefix and ".json"), so file_upload-42.json (19 characters) gives a
// length of 2, which is "42". The file has ascending keys, two-space indents and no final line
// end.
TEST_F(SyncQueue, JobFileLayout) {
  ASSERT_TRUE(queue_sync_job(root(), "file_upload", "Upload Plan.odt", "Created offline and waiting for Kestrova Files sync."));
  auto files = entries(root() / "SyncQueue");
  ASSERT_EQ(files.size(), 1u);
  std::string name = *files.begin();
  std::string seconds = name.substr(std::string("file_upload-").size(), name.size() - 17);
  EXPECT_EQ(read_bytes(root() / "SyncQueue" / name),
            "{\n"
            "  \"created_at\": " + seconds + ",\n"
            "  \"detail\": \"Created offline and waiting for Kestrova Files sync.\",\n"
            "  \"id\": \"file_upload-" + seconds + "\",\n"
            "  \"kind\": \"file_upload\",\n"
            "  \"state\": \"queued\",\n"
            "  \"title\": \"Upload Plan.odt\"\n"
            "}");
}

// Five jobs of one kind, most likely within one second, share an id, yet each lands under its own
// numbered file name. The id keeps kind-created_at with no number added.
TEST_F(SyncQueue, JobsOfOneKindInOneSecondAllSurvive) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue_sync_job(root(), "mail_send", "Send " + std::to_string(i), "d"));
  auto jobs = load_sync_queue(root());
  ASSERT_EQ(jobs.size(), 5u);
  std::set<std::string> titles;
  for (const auto& job : jobs) {
    titles.insert(job.title);
    EXPECT_EQ(job.id, "mail_send-" + std::to_string(job.created_at));
  }
  EXPECT_EQ(titles.size(), 5u);
}

// Seven files are listed. Objects with wrong-typed members keep the defaults for those members: a
// string, a negative integer or a fraction leaves created_at at 0. The array file keeps every
// default. notes.txt and JOB.JSON fail the case-sensitive "json" test, the truncated and
// trailing-text files fail to parse, and invalid UTF-8 is rejected before parsing.
TEST_F(SyncQueue, ReaderFallsBackMemberByMember) {
  fs::path queue = root() / "SyncQueue";
  struct Case {
    const char* file;
    const char* content;
    bool listed;
  } cases[] = {
      {"empty.json", "{}", true},
      {"array.json", "[1, 2]", true},
      {"string-time.json", R"({"id": "s", "created_at": "30"})", true},
      {"negative.json", R"({"id": "n", "created_at": -5})", true},
      {"fraction.json", R"({"id": "f", "created_at": 1.5})", true},
      {"copy.json", R"({"id": "real-id", "kind": "k", "title": "t", "detail": "d", "created_at": 10, "state": "done"})", true},
      {"a30.json", R"({"id": "a30", "created_at": 30})", true},
      {"notes.txt", R"({"id": "txt"})", false},
      {"JOB.JSON", R"({"id": "upper"})", false},
      {"half.json", R"({"id": "half", "crea)", false},
      {"trailing.json", R"({"id": "t"} x)", false},
      {"bad-utf8.json", "{\"id\": \"\xff\"}", false},
  };
  for (const auto& c : cases) write_bytes(queue / c.file, c.content);
  fs::create_directories(queue / "folder.json");
  auto jobs = load_sync_queue(root());
  ASSERT_EQ(jobs.size(), 7u);
  EXPECT_EQ(jobs[0].id, "a30");
  EXPECT_EQ(jobs[1].id, "real-id");
  EXPECT_EQ(jobs[1].state, "done");
  for (std::size_t i = 2; i < jobs.size(); ++i) EXPECT_EQ(jobs[i].created_at, 0u) << jobs[i].id;
  auto fallback = std::find_if(jobs.begin(), jobs.end(), [](const SyncJob& j) { return j.id == "job"; });
  ASSERT_NE(fallback, jobs.end());
  EXPECT_EQ(to_json(*fallback), (OrderedJson{{"id", "job"}, {"kind", "sync"}, {"title", "Sync job"}, {"detail", ""},
                                             {"created_at", 0}, {"state", "queued"}}));
}

// A missing queue folder makes list_folder fail; load_sync_queue reports no error and returns an
// empty list.
TEST_F(SyncQueue, UnlistableQueueIsEmpty) {
  fs::remove_all(root() / "SyncQueue");
  EXPECT_TRUE(load_sync_queue(root()).empty());
}

}  // namespace
}  // namespace kestrova
