/*
 * Tests first-run seeding under a TempHome: exactly three seed files with their exact bytes, that
 * an entry of any kind at a seed path is kept, that a link at a seed path is left alone, that
 * concurrent CLI runs each succeed without duplicating files, and that extra command arguments are
 * ignored. The paths and texts here mirror those that seed_workspace writes.
 */
#include <build_config.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/test_support.hpp"
#include "workspace_store.hpp"
#include "writers.hpp"

namespace kestrova {
namespace {

using testing::read_bytes;
using testing::run_cli;
using testing::write_bytes;
using ::testing::ElementsAre;

class SeedWorkspace : public testing::TempHome {
 protected:
  fs::path document() const { return root() / "Documents" / "Welcome to Kestrova Offline.odt"; }
  fs::path draft() const { return root() / "Mail" / "Drafts" / "Welcome draft.eml"; }
  fs::path readme() const { return root() / "Metadata" / "README.txt"; }

  // Lists every non-directory entry below folder relative to it, sorted, so ElementsAre does not
  // depend on the order of directory iteration.
  static std::vector<std::string> files_under(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
  }
};

// The draft's layout: three header lines, a blank line, then the body with no final newline, which
// gives the four newlines counted below.
const std::string expected_draft = std::string("To: ") + build::contact_email +
                                   "\nSubject: Draft from Kestrova Offline\nX-Kestrova-Offline: draft\n\n"
                                   "This draft is stored locally and will remain available while offline.";
const std::string expected_readme =
    "Kestrova Offline Workspace stores local files, mail, and sync metadata here.\n";

TEST_F(SeedWorkspace, FirstRunWritesExactlyTheThreeSeeds) {
  auto snapshot = initialize_workspace();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();

  EXPECT_THAT(files_under(root()), ElementsAre("Documents/Welcome to Kestrova Offline.odt",
                                               "Mail/Drafts/Welcome draft.eml", "Metadata/README.txt"));
  EXPECT_EQ(read_bytes(draft()), expected_draft);
  EXPECT_EQ(std::count(expected_draft.begin(), expected_draft.end(), '\n'), 4);
  EXPECT_EQ(read_bytes(readme()), expected_readme);
  // 77 bytes including the final newline pins the read-me text, so any edit to it shows here.
  EXPECT_EQ(expected_readme.size(), 77u);

  // The welcome document is the writer's text package with its fixed title.
  fs::path reference = home() / "reference.odt";
  ASSERT_TRUE(write_odf_package(reference, "document", "Welcome to Kestrova Offline").has_value());
  // Compared by size against a fresh package from the same writer, plus its text media type, not
  // byte for byte.
  EXPECT_EQ(fs::file_size(document()), fs::file_size(reference));
  EXPECT_NE(read_bytes(document()).find("application/vnd.oasis.opendocument.text"), std::string::npos);

  ASSERT_EQ(snapshot->documents.size(), 1u);
  EXPECT_EQ(snapshot->documents[0].name, "Welcome to Kestrova Offline.odt");
  EXPECT_TRUE(snapshot->sync_queue.empty());
  for (const auto& mailbox : snapshot->mailboxes) EXPECT_EQ(mailbox.count, mailbox.name == "Drafts" ? 1u : 0u);
}

// On the second run only the deleted read-me comes back; the edited draft keeps its text, and the
// document keeps a modification time set a day back, which a rewrite would change.
TEST_F(SeedWorkspace, NeverOverwritesAndRestoresOnlyWhatWasDeleted) {
  ASSERT_TRUE(initialize_workspace().has_value());
  write_bytes(draft(), "edited by the user");
  auto old_time = fs::last_write_time(document()) - std::chrono::hours(24);
  fs::last_write_time(document(), old_time);
  fs::remove(readme());

  ASSERT_TRUE(initialize_workspace().has_value());
  EXPECT_EQ(read_bytes(readme()), expected_readme);
  EXPECT_EQ(read_bytes(draft()), "edited by the user");
  EXPECT_EQ(fs::last_write_time(document()), old_time);

  // Something of any kind at a seed's path counts as the seed.
  fs::remove(document());
  fs::create_directory(document());
  fs::remove(readme());
  fs::create_directory(readme());
  auto snapshot = initialize_workspace();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_TRUE(fs::is_directory(document()));
  EXPECT_TRUE(fs::is_directory(readme()));
  // A directory at the document path leaves the snapshot with no documents.
  EXPECT_TRUE(snapshot->documents.empty());
  EXPECT_EQ(read_bytes(draft()), "edited by the user");
}

TEST_F(SeedWorkspace, ALinkAtASeedPathIsNotWrittenThrough) {
  ASSERT_TRUE(ensure_workspace_tree(root()).has_value());
  fs::path target = home() / "elsewhere.txt";
  fs::create_symlink(target, readme());  // dangling: counts as absent
  // Seeding succeeds, yet the link stays and its target is never created, so the seed is neither
  // written through the link nor put in its place.
  ASSERT_TRUE(seed_workspace(root()).has_value());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(readme()));
}

// Five rounds, each starting from no tree, of four CLI processes racing; all must exit 0 and
// exactly one copy of each seed must remain, with the expected bytes.
TEST_F(SeedWorkspace, ConcurrentFirstRunsSeedEachFileOnce) {
  for (int round = 0; round < 5; ++round) {
    fs::remove_all(root());
    std::vector<testing::CliResult> results(4);
    std::vector<std::thread> runs;
    // Each thread writes only its own slot of results, which is never resized while the threads
    // run.
    for (auto& result : results) runs.emplace_back([&result] { result = run_cli({"initialize_workspace"}); });
    for (auto& run : runs) run.join();
    for (const auto& result : results) EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(files_under(root()), ElementsAre("Documents/Welcome to Kestrova Offline.odt",
                                                 "Mail/Drafts/Welcome draft.eml", "Metadata/README.txt"));
    EXPECT_EQ(read_bytes(draft()), expected_draft);
    EXPECT_EQ(read_bytes(readme()), expected_readme);
  }
}

TEST_F(SeedWorkspace, TheCommandTakesNoArgumentsAndIgnoresOthers) {
  // The JSON argument is ignored; the snapshot printed on stdout still names the welcome document.
  auto result = run_cli({"initialize_workspace", R"({"unrelated":true})"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("\"name\":\"Welcome to Kestrova Offline.odt\""), std::string::npos);
  EXPECT_TRUE(fs::exists(readme()));
}

}  // namespace
}  // namespace kestrova
