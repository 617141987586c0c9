/*
 * Checks that write_snapshot_json gives byte-for-byte the text of dumping to_json. The cases cover
 * escapes, non-ASCII text, the largest uint64, a present and an absent cloud session, and an empty
 * snapshot.
 */
#include "records.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(SnapshotJson, DirectWriterMatchesTheRecordForm) {
  WorkspaceSnapshot snapshot;
  snapshot.root_dir = "/home/ana/Documents/Kestrova Offline Workspace";
  snapshot.folders = {{"Documents", "/r/Documents", 2}, {"Mail", "/r/Mail", 7}};
  snapshot.documents = {{"Café \"q\" \\ 報告.odt", "document", "/r/Documents/x\ty\x01.odt", 1234, 1718000000, "local_pending"},
                        {"b.pdf", "pdf", "/r/b.pdf", 0, 0, "local_pending"}};
  snapshot.mailboxes = {{"Inbox", 3, 3, "local"}, {"Outbox", 1, 0, "queued"}};
  // The detail is empty and created_at is the uint64 maximum, so number output must not overflow
  // or round.
  snapshot.sync_queue = {{"mail_send-1", "mail_send", "Send \n\r\b\f", "", 18446744073709551615ull, "queued"}};
  snapshot.status = {true, "planned", "signed in as a@b", "office", "mail", "sync"};
  struct Case {
    const char* name;
    std::optional<CloudSession> session;
  } cases[] = {{"no session", std::nullopt},
               {"session", CloudSession{"https://p", "tok", Json{{"z", 1}, {"a", {1, nullptr}}}, Json(), Json::object(),
                                        Json::array({Json{{"address", "ä@b"}}}), Json("s"), 5}}};
  for (auto& c : cases) {
    snapshot.cloud_session = c.session;
    EXPECT_EQ(write_snapshot_json(snapshot), to_json(snapshot).dump()) << c.name;
  }
  snapshot = WorkspaceSnapshot{};
  EXPECT_EQ(write_snapshot_json(snapshot), to_json(snapshot).dump());
}

}  // namespace
}  // namespace kestrova
