/*
 * Tests dispatch_command end to end against a temporary home from the TempHome fixture. The call
 * helper builds a CommandCall whose resolve parses the reply text back into JSON and whose reject
 * keeps the error text, so each test sees exactly what the page would. The tests cover exact name
 * matching, ignored extra keys, argument rejection before any file is written, and operation
 * errors passed through unchanged.
 */
#include "lib.hpp"

#include <gtest/gtest.h>

#include "testing/test_support.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

struct Reply {
  bool handled = false;
  std::optional<OrderedJson> value;
  std::optional<std::string> error;
};

// The reply callbacks capture reply by reference. The helper relies on dispatch_command replying
// before it returns.
Reply call(const std::string& name, Json args, bool bytes = false) {
  Reply reply;
  CommandCall command;
  command.name = name;
  command.args = std::move(args);
  command.bytes_payload = bytes;
  command.resolve = [&](const JsonText& value) { reply.value = OrderedJson::parse(value.text); };
  command.reject = [&](const std::string& error) { reply.error = error; };
  reply.handled = dispatch_command(command);
  return reply;
}

class CommandTable : public testing::TempHome {};

TEST_F(CommandTable, NamesMatchExactly) {
  // Each name differs from a real command only by case, a trailing blank or being unrelated, and
  // none of them may be handled.
  for (const char* name : {"Get_workspace_snapshot", "get_workspace_snapshot ", "", "run", "GET_DEVICE_IDENTITY"}) {
    Reply reply = call(name, Json::object());
    EXPECT_FALSE(reply.handled) << name;
    EXPECT_FALSE(reply.value || reply.error) << name;
  }
  // An unhandled name must not even create the workspace root.
  EXPECT_FALSE(fs::exists(root())) << "an unknown name touches nothing";
}

TEST_F(CommandTable, CommandsWithoutArgumentsIgnoreUnrelatedKeys) {
  Reply reply = call("get_workspace_snapshot", Json{{"unrelated", 1}});
  ASSERT_TRUE(reply.handled);
  ASSERT_TRUE(reply.value) << *reply.error;
  EXPECT_EQ((*reply.value)["status"]["initialized"], true);

  Reply session = call("load_cloud_session", Json::object());
  ASSERT_TRUE(session.value);
  EXPECT_TRUE(session.value->is_null());
  // A bytes payload is accepted here because clear_cloud_session reads no argument.
  Reply cleared = call("clear_cloud_session", Json::object(), true);
  ASSERT_TRUE(cleared.value);
  EXPECT_TRUE(cleared.value->is_null());
}

TEST_F(CommandTable, SessionArgumentIsDecodedBeforeAnythingRuns) {
  // A session that decodes. Each variant below breaks exactly one field, so each error text names
  // one fault.
  Json valid = {{"baseUrl", "https://p"}, {"offlineToken", "t"}, {"user", {}}, {"account", {}}, {"device", {}},
                {"mailAccounts", Json::array()}, {"services", {}}, {"savedAt", 1}};
  Json without_services = valid;
  without_services.erase("services");
  Json numeric_base = valid;
  numeric_base["baseUrl"] = 5;
  Json object_accounts = valid;
  object_accounts["mailAccounts"] = Json::object();
  struct Case {
    Json args;
    bool bytes;
    std::string error;
  } cases[] = {
      {Json::object(), false, "command save_cloud_session missing required key session"},
      {Json{{"session", nullptr}}, false,
       "invalid args `session` for command `save_cloud_session`: invalid type: null, expected struct CloudSession"},
      {Json{{"session", without_services}}, false,
       "invalid args `session` for command `save_cloud_session`: missing field `services`"},
      {Json{{"session", numeric_base}}, false,
       "invalid args `session` for command `save_cloud_session`: invalid type: integer `5`, expected a string"},
      {Json{{"session", object_accounts}}, false,
       "invalid args `session` for command `save_cloud_session`: invalid type: map, expected a sequence"},
      {Json(), true,
       "command save_cloud_session expected a value for key session but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    Reply reply = call("save_cloud_session", c.args, c.bytes);
    ASSERT_TRUE(reply.handled);
    ASSERT_TRUE(reply.error) << c.error;
    EXPECT_EQ(*reply.error, c.error);
    // No rejected case may leave a session file behind.
    EXPECT_FALSE(fs::exists(root() / "Metadata" / "cloud-session.json"));
  }
}

TEST_F(CommandTable, OperationErrorsPassThroughUnchanged) {
  // A truncated device.json makes get_device_identity fail while parsing.
  testing::write_bytes(root() / "Metadata" / "device.json", "{");
  Reply reply = call("get_device_identity", Json::object());
  ASSERT_TRUE(reply.error);
  // The parser's "unexpected end of input" text must reach the page unchanged, with its location.
  EXPECT_EQ(reply.error->rfind("unexpected end of input", std::string::npos) == std::string::npos, false);
  EXPECT_NE(reply.error->find(" at line 1 column "), std::string::npos);
}

}  // namespace
}  // namespace kestrova
