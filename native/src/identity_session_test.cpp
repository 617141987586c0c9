/*
 * Tests the device identity and cloud session functions on a temporary home set up by the TempHome
 * fixture, checking both the returned values and the exact bytes left on disk. DeviceIdentityTest
 * clears COMPUTERNAME and HOSTNAME for each test and restores them afterwards, so the fallback
 * device name is predictable. The table-driven tests rewrite or remove the file before each case,
 * because each call reads the file again. Error cases check a fragment of the message and that the
 * message ends with a line and column.
 */
#include "identity_session.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "testing/test_support.hpp"
#include "workspace_store.hpp"

namespace kestrova {
namespace {

using testing::read_bytes;
using testing::write_bytes;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

class DeviceIdentityTest : public testing::TempHome {
 protected:
  // Records each variable's value, or that it was unset, before unsetting it, so TearDown can
  // restore the environment exactly for later tests in the same process.
  void SetUp() override {
    TempHome::SetUp();
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    TempHome::TearDown();
  }
  fs::path file() const { return root() / "Metadata" / "device.json"; }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DeviceIdentityTest, FirstCallCreatesAndLaterCallsReturnTheSame) {
  auto first = get_device_identity();
  ASSERT_TRUE(first) << first.error();
  // The id is "ksw-" plus a version-4 UUID: 4 + 36 = 40 characters, with 4 opening the third group
  // and 8, 9, a or b opening the fourth.
  EXPECT_THAT(first->deviceId, MatchesRegex("ksw-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(first->deviceId.size(), 40u);
  EXPECT_THAT(first->devicePublicKey, MatchesRegex("kestrova-device-key-[0-9a-f-]{36}"));
  EXPECT_EQ(first->devicePublicKey.size(), 56u);
  // The two UUID parts differ, which shows the key is drawn separately from the id.
  EXPECT_NE(first->deviceId.substr(4), first->devicePublicKey.substr(20));
  EXPECT_EQ(first->deviceName, "Kestrova Offline Workspace");
  // The file is pretty-printed with a two-space indent, has its keys in this order, and ends
  // without a trailing newline.
  EXPECT_EQ(read_bytes(file()), "{\n  \"deviceId\": \"" + first->deviceId + "\",\n  \"deviceName\": \"Kestrova Offline Workspace\",\n  \"devicePublicKey\": \"" + first->devicePublicKey + "\"\n}");

  struct stat before;
  ASSERT_EQ(stat(file().c_str(), &before), 0);
  auto second = get_device_identity();
  ASSERT_TRUE(second);
  EXPECT_EQ(to_json(*second), to_json(*first));
  struct stat after;
  ASSERT_EQ(stat(file().c_str(), &after), 0);
  // An unchanged modification time and inode show that the second call only read the file and did
  // not replace it.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(DeviceIdentityTest, NameFromTheEnvironment) {
  // The cases show that an empty COMPUTERNAME still wins over HOSTNAME, and that a COMPUTERNAME
  // which is not UTF-8 is skipped in favour of HOSTNAME.
  struct Case {
    std::optional<std::string> computer, host;
    std::string expected;
  } cases[] = {
      {std::nullopt, "build-box", "build-box"},
      {"DESK-01", "build-box", "DESK-01"},
      {"", "build-box", ""},
      {std::nullopt, std::nullopt, "Kestrova Offline Workspace"},
      {"\xff\xfe", "fallback", "fallback"},
  };
  for (const auto& c : cases) {
    // Removing the file forces a new identity, so each case's name comes from the environment that
    // case sets.
    fs::remove(file());
    c.computer ? setenv("COMPUTERNAME", c.computer->c_str(), 1) : unsetenv("COMPUTERNAME");
    c.host ? setenv("HOSTNAME", c.host->c_str(), 1) : unsetenv("HOSTNAME");
    auto identity = get_device_identity();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->deviceName, c.expected);
  }
}

TEST_F(DeviceIdentityTest, StoredFileIsUsedAsItStands) {
  // Keys out of order and an unknown key are accepted, and the file stays byte for byte as
  // written.
  std::string text = R"({"devicePublicKey": "k", "extra": 1, "deviceName": "n", "deviceId": "hand-made"})";
  write_bytes(file(), text);
  auto identity = get_device_identity();
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->deviceId, "hand-made");
  EXPECT_EQ(read_bytes(file()), text);
}

TEST_F(DeviceIdentityTest, InvalidFilesFailAndStayUntouched) {
  // Every case must fail and leave the file as it was, since a bad identity is never overwritten.
  // Empty input fails at column 0 because nothing was consumed, and text after a complete object
  // is refused.
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {"{\n  \"deviceId\": \"a\",\n  \"devicePublicKey\": \"b\"\n}", "missing field `deviceName` at line 4 column 1"},
      {"", "at line 1 column 0"},
      {R"({"deviceId": "a", "deviceName": 7, "devicePublicKey": "b"})", "invalid type: integer `7`, expected a string at line 1 column 33"},
      {R"({"deviceId": "a", "deviceId": "b"})", "duplicate field `deviceId` at line 1 column "},
      {R"({"deviceId": "a", "deviceName": "n", "devicePublicKey": "b"} {})", "at line 1 column "},
      {"[]", "invalid type: sequence, expected struct DeviceIdentity at line 1 column 2"},
  };
  for (const auto& c : cases) {
    write_bytes(file(), c.content);
    auto identity = get_device_identity();
    ASSERT_FALSE(identity) << c.content;
    EXPECT_THAT(identity.error(), HasSubstr(c.error));
    // MatchesRegex must match the whole message, so this checks that every message ends with a
    // line and column.
    EXPECT_THAT(identity.error(), MatchesRegex(".* at line [0-9]+ column [0-9]+"));
    EXPECT_EQ(read_bytes(file()), c.content);
  }
}

TEST_F(DeviceIdentityTest, FolderInPlaceOfTheFile) {
  fs::create_directories(file());
  auto identity = get_device_identity();
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error(), "Is a directory (os error 21)");
}

// ------------------------------------------------------------ cloud session

class CloudSessionTest : public testing::TempHome {
 protected:
  fs::path file() const { return root() / "Metadata" / "cloud-session.json"; }
  // Builds the session through decode_cloud_session itself, so the fixture depends on the decoder
  // being tested. The token can be changed, and the savedAt of 5 is replaced on save.
  static CloudSession sample(const std::string& token = "tok-secret-123") {
    auto decoded = decode_cloud_session(Json::parse(R"({
      "baseUrl": "https://portal.example", "offlineToken": ")" + token + R"(",
      "user": {"name": "Ana", "id": "u1", "email": "ana@kestrova.com"},
      "account": {"kestrovaEmail": "ana@kestrova.com"}, "device": {},
      "mailAccounts": [], "services": {"mail": {"z": 1, "a": [true, null]}}, "savedAt": 5})"));
    return *decoded;
  }
};

TEST_F(CloudSessionTest, FreshWorkspaceHasNoSession) {
  auto loaded = load_cloud_session();
  ASSERT_TRUE(loaded) << loaded.error();
  // With no file, load succeeds but returns no session, and clearing succeeds both times.
  EXPECT_FALSE(*loaded);
  EXPECT_TRUE(clear_cloud_session());
  EXPECT_TRUE(clear_cloud_session());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CloudSessionTest, SaveProtectsTheTokenAndLoadGivesItBack) {
  std::uint64_t before = platform::unix_now();
  auto saved = save_cloud_session(sample());
  ASSERT_TRUE(saved) << saved.error();
  // savedAt comes from the clock at save time, not from the sample's 5.
  EXPECT_GE(saved->savedAt, before);
  EXPECT_EQ(saved->offlineToken, "tok-secret-123");

  std::string text = read_bytes(file());
  // The plain token must not appear on disk, only its sealed form.
  EXPECT_THAT(text, Not(HasSubstr("tok-secret-123")));
  // The user object's keys are written in sorted order (email, id, name), although the sample
  // gives name first.
  EXPECT_THAT(text, HasSubstr("  \"user\": {\n    \"email\": \"ana@kestrova.com\",\n    \"id\": \"u1\",\n    \"name\": \"Ana\"\n  },"));
  EXPECT_THAT(text, HasSubstr("  \"device\": {},\n  \"mailAccounts\": [],\n"));
  EXPECT_THAT(text, HasSubstr("\"savedAt\": " + std::to_string(saved->savedAt) + "\n}"));
  EXPECT_EQ(text.back(), '}');

  auto loaded = load_cloud_session();
  ASSERT_TRUE(loaded && *loaded);
  // The loaded session matches the saved one in every field, including the unsealed token.
  EXPECT_EQ(to_json(**loaded), to_json(*saved));
  EXPECT_EQ((*loaded)->offlineToken, "tok-secret-123");
}

TEST_F(CloudSessionTest, PlainTokenOnDiskIsReadAndProtectedOnNextSave) {
  ASSERT_TRUE(ensure_workspace_tree(root()));
  write_bytes(file(), R"({"baseUrl": "b", "offlineToken": "plain-token", "user": null, "account": 1, "device": "d",
    "mailAccounts": [{"address": "a@b"}], "services": [], "savedAt": 7, "extra": true})");
  // A token that does not unseal is taken as it stands. The free-form members accept null, a
  // number, a string and an array, and "extra" is dropped when decoding.
  auto loaded = load_cloud_session();
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error());
  EXPECT_EQ((*loaded)->offlineToken, "plain-token");
  EXPECT_THAT(to_json(**loaded).dump(), Not(HasSubstr("extra")));
  // Saving the loaded session seals the token, and "extra" is no longer in the file.
  ASSERT_TRUE(save_cloud_session(**loaded));
  EXPECT_THAT(read_bytes(file()), Not(HasSubstr("plain-token")));
  EXPECT_THAT(read_bytes(file()), Not(HasSubstr("extra")));
}

TEST_F(CloudSessionTest, InvalidFilesFailWithTheReadersMessage) {
  ASSERT_TRUE(ensure_workspace_tree(root()));
  std::string valid_head = R"({"baseUrl": "b", "offlineToken": "t", "user": {}, "account": {}, "device": {}, "mailAccounts": [], )";
  // Without services, the check fails on services even though savedAt is present, because the
  // decoder checks members in a fixed order, not in the order of the file.
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {valid_head + R"("services": {}, "savedAt": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {valid_head + R"("services": {}, "savedAt": -1})", "invalid value: integer `-1`, expected u64"},
      {valid_head + R"("savedAt": 1})", "missing field `services`"},
      {"", "unexpected end of input"},
      {R"({"baseUrl": 5})", "invalid type: integer `5`, expected a string"},
  };
  // Load never changes the file, so each case overwrites the previous content.
  for (const auto& c : cases) {
    write_bytes(file(), c.content);
    auto loaded = load_cloud_session();
    ASSERT_FALSE(loaded) << c.content;
    EXPECT_THAT(loaded.error(), HasSubstr(c.error));
    EXPECT_THAT(loaded.error(), MatchesRegex(".* at line [0-9]+ column [0-9]+"));
  }
  // clear still removes an invalid file; save replaces one.
  EXPECT_TRUE(clear_cloud_session());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CloudSessionTest, SessionCommandsLeaveTheIdentityAlone) {
  auto identity = get_device_identity();
  ASSERT_TRUE(identity);
  // The identity file's bytes must survive a save, a load and a clear of the session.
  std::string before = read_bytes(root() / "Metadata" / "device.json");
  ASSERT_TRUE(save_cloud_session(sample()));
  ASSERT_TRUE(load_cloud_session());
  ASSERT_TRUE(clear_cloud_session());
  EXPECT_EQ(read_bytes(root() / "Metadata" / "device.json"), before);
}

TEST_F(CloudSessionTest, FolderInPlaceOfTheFile) {
  fs::create_directories(file());
  auto loaded = load_cloud_session();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
  // Clear also fails on a folder, because unlink refuses a folder; its error matches the one load
  // gets from reading.
  auto cleared = clear_cloud_session();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace kestrova
