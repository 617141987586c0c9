// dispatch_command's argument decoding, given a command name and any JSON.
//
// Input: the first byte picks the command name (one of the eight, or the
// bytes up to the first line end as a name of its own), the second byte says
// whether the call carries a raw byte payload, the rest is the argument JSON.
// HOME points below /dev/null, so every operation that gets past the decoding
// fails at once with "Not a directory (os error 20)" and nothing is written.
//
// Invariants: a known name replies exactly once and an unknown one not at all;
// the reply is the one the command table's rules give: the missing-key text,
// the invalid-argument text or the bytes-payload text for the first declared
// argument at fault, else the operation's own error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "identity_session.hpp"
#include "json.hpp"
#include "lib.hpp"

using kestrova::Json;

namespace {

struct Declared {
  const char* name;
  std::vector<const char*> strings;  // string arguments, in order
  bool session = false;              // one `session` argument
};

const std::vector<Declared> table = {
    {"initialize_workspace", {}},
    {"get_workspace_snapshot", {}},
    {"create_office_document", {"kind", "title"}},
    {"queue_outbox_message", {"to", "subject", "body"}},
    {"get_device_identity", {}},
    {"load_cloud_session", {}},
    {"save_cloud_session", {}, true},
    {"clear_cloud_session", {}},
};

constexpr std::string_view operation_error = "Not a directory (os error 20)";

// The reply the table's rules give for one call.
std::string expected_reply(const Declared& command, const Json& args, bool bytes_payload) {
  std::string name = command.name;
  std::vector<const char*> keys = command.strings;
  if (command.session) keys.push_back("session");
  for (const char* key : keys) {
    if (bytes_payload) {
      return "command " + name + " expected a value for key " + key + " but the IPC call used a bytes payload";
    }
    if (!args.is_object() || !args.contains(key)) return "command " + name + " missing required key " + key;
    const Json& value = args.at(key);
    std::string invalid = "invalid args `" + std::string(key) + "` for command `" + name + "`: ";
    if (std::string_view(key) == "session") {
      auto decoded = kestrova::decode_cloud_session(value);
      if (!decoded) return invalid + decoded.error().message;
    } else if (!value.is_string()) {
      return invalid + kestrova::json::invalid_type(value, "a string");
    }
  }
  return std::string(operation_error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("HOME", "/dev/null/kestrova-fuzz", 1);
  ::setenv("XDG_CONFIG_HOME", "/dev/null/kestrova-fuzz/.config", 1);
  ::unsetenv("DISPLAY");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrova-fuzz-bus", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::uint8_t pick = data[0];
  bool bytes_payload = (data[1] & 1) != 0;
  input.remove_prefix(2);

  kestrova::CommandCall call;
  const Declared* command = nullptr;
  if (pick < table.size()) {
    command = &table[pick];
    call.name = command->name;
  } else {
    auto end = input.find('\n');
    call.name = std::string(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    for (const Declared& known : table) {
      if (call.name == known.name) command = &known;
    }
  }

  auto args = kestrova::json::parse_strict(input);
  if (!args) return 0;
  if (bytes_payload) {
    call.bytes_payload = true;
    call.args = nullptr;
  } else {
    call.args = std::move(*args);
  }

  int replies = 0;
  std::optional<std::string> rejected;
  call.resolve = [&](const kestrova::JsonText&) { ++replies; };
  call.reject = [&](const std::string& error) {
    ++replies;
    rejected = error;
  };
  bool known = kestrova::dispatch_command(call);

  FUZZ_CHECK(known == (command != nullptr), "the table matched another set of names");
  if (!known) {
    FUZZ_CHECK(replies == 0, "an unknown command was answered");
    return 0;
  }
  FUZZ_CHECK(replies == 1, "a command was not answered exactly once");
  FUZZ_CHECK(rejected.has_value(), "a command succeeded without a workspace");
  FUZZ_CHECK(*rejected == expected_reply(*command, call.args, bytes_payload), "the reply differs from the table's rules");
  return 0;
}
