/*
 * Routes one page call to the matching operation by exact name through a fixed table of eight
 * commands. For each call, an Arguments object reads the declared keys in order and keeps only the
 * first rejection text. Each command's run function then returns nullopt (rejected arguments), an
 * Outcome holding JSON text, or the operation's own error. dispatch_command turns that into
 * exactly one resolve or reject on the call. as_outcome is the common path from an operation's
 * expected result to compact JSON text.
 */
#include "lib.hpp"

#include <array>
#include <optional>
#include <type_traits>

#include "identity_session.hpp"
#include "json.hpp"
#include "workspace_store.hpp"
#include "writers.hpp"

namespace kestrova {

namespace {

// The reply of an operation: a value for the page, or one error text.
using Outcome = std::expected<JsonText, std::string>;

// Operation errors are passed on word for word. Only a success is written, and its writer depends
// on the result type.
template <typename T>
Outcome as_outcome(std::expected<T, std::string>&& result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_same_v<T, WorkspaceSnapshot>) {
    // Snapshots can list many thousands of rows: written directly.
    return JsonText{write_snapshot_json(*result)};
  } else {
    return json_text(to_json(*result));
  }
}

// The reply for "no value": load_cloud_session with nothing stored, and clear_cloud_session.
const JsonText null_value{"null"};

// Decodes the declared arguments of one call in their declared order; the
// first that fails rejects the call with the bridge's own text.
class Arguments {
 public:
  // call_ is kept by reference, so an Arguments must not outlive the CommandCall it reads.
  explicit Arguments(const CommandCall& call) : call_(call) {}

  // Returns nullopt whenever error_ ends up set, whether the key is absent or holds a non-string.
  // For {"kind": 5} the text is "invalid args `kind` for command `create_office_document`: invalid
  // type: integer `5`, expected a string".
  std::optional<std::string> string(const char* key) {
    const Json* value = find(key);
    if (!value) return std::nullopt;
    if (!value->is_string()) {
      fail_invalid(key, json::invalid_type(*value, "a string"));
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  // Only the decoder's message is used, without a line or column, because the value arrives
  // already parsed.
  std::optional<CloudSession> session(const char* key) {
    const Json* value = find(key);
    if (!value) return std::nullopt;
    auto decoded = decode_cloud_session(*value);
    if (!decoded) {
      fail_invalid(key, decoded.error().message);
      return std::nullopt;
    }
    return std::move(*decoded);
  }

  // Set only after string() or session() has returned nullopt.
  const std::optional<std::string>& error() const { return error_; }

 private:
  // Once one key has failed, later lookups return nullptr without overwriting error_, so the first
  // fault is the one reported. A bytes payload fails before any key is looked up. Args that are
  // not an object count as a missing key.
  const Json* find(const char* key) {
    if (error_) return nullptr;
    if (call_.bytes_payload) {
      error_ = "command " + call_.name + " expected a value for key " + key +
               " but the IPC call used a bytes payload";
      return nullptr;
    }
    if (call_.args.is_object()) {
      auto found = call_.args.find(key);
      if (found != call_.args.end()) return &*found;
    }
    error_ = "command " + call_.name + " missing required key " + key;
    return nullptr;
  }
  void fail_invalid(const char* key, const std::string& reason) {
    error_ = "invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + reason;
  }

  const CommandCall& call_;
  std::optional<std::string> error_;
};

struct Command {
  const char* name;
  // Decodes the arguments and runs the operation; nullopt when the arguments
  // were rejected (the text is in args.error()).
  std::optional<Outcome> (*run)(Arguments& args);
};

// A command reads only the keys its run function asks for, so extra keys are ignored. Commands
// that read no key also accept a bytes payload. The first entry whose name matches wins.
const std::array<Command, 8> command_table = {{
    {"initialize_workspace",
     [](Arguments&) -> std::optional<Outcome> { return as_outcome(initialize_workspace()); }},
    {"get_workspace_snapshot",
     [](Arguments&) -> std::optional<Outcome> { return as_outcome(get_workspace_snapshot()); }},
    {"create_office_document",
     [](Arguments& args) -> std::optional<Outcome> {
       // Keys are decoded in declaration order. With both kind and title wrong, the reply names
       // kind.
       auto kind = args.string("kind");
       if (!kind) return std::nullopt;
       auto title = args.string("title");
       if (!title) return std::nullopt;
       return as_outcome(create_office_document(*kind, *title));
     }},
    {"queue_outbox_message",
     [](Arguments& args) -> std::optional<Outcome> {
       auto to = args.string("to");
       if (!to) return std::nullopt;
       auto subject = args.string("subject");
       if (!subject) return std::nullopt;
       auto body = args.string("body");
       if (!body) return std::nullopt;
       return as_outcome(queue_outbox_message(*to, *subject, *body));
     }},
    {"get_device_identity", [](Arguments&) -> std::optional<Outcome> { return as_outcome(get_device_identity()); }},
    {"load_cloud_session",
     [](Arguments&) -> std::optional<Outcome> {
       // load_cloud_session yields an error, an empty optional (replied as null) or a session
       // written as compact JSON.
       auto session = load_cloud_session();
       if (!session) return std::unexpected(session.error());
       return *session ? json_text(to_json(**session)) : null_value;
     }},
    {"save_cloud_session",
     [](Arguments& args) -> std::optional<Outcome> {
       // The session is fully decoded before save_cloud_session is called, so a bad argument
       // writes nothing.
       auto session = args.session("session");
       if (!session) return std::nullopt;
       return as_outcome(save_cloud_session(std::move(*session)));
     }},
    {"clear_cloud_session",
     [](Arguments&) -> std::optional<Outcome> {
       auto cleared = clear_cloud_session();
       if (!cleared) return std::unexpected(cleared.error());
       return null_value;
     }},
}};

}  // namespace

// Every success reply except snapshots goes through this compact writer.
JsonText json_text(const OrderedJson& value) { return JsonText{json::write_compact(value)}; }

// Shares the bridge's rules and texts with the table's commands. On any fault this function
// rejects the call itself, so the caller must not reply again.
std::optional<std::string> string_argument(CommandCall& call, const char* key) {
  Arguments args(call);
  auto value = args.string(key);
  if (!value) call.reject(*args.error());
  return value;
}

// Names are compared exactly, with no case folding or trimming. An unknown name returns false and
// leaves the call unanswered for the caller to handle.
bool dispatch_command(CommandCall& call) {
  for (const Command& command : command_table) {
    if (call.name != command.name) continue;
    Arguments args(call);
    std::optional<Outcome> outcome = command.run(args);
    // A nullopt outcome means argument decoding failed, and the text comes from args. Otherwise
    // the outcome holds either the value to resolve or the operation's error to reject.
    if (!outcome) call.reject(*args.error());
    else if (*outcome) call.resolve(**outcome);
    else call.reject(outcome->error());
    return true;
  }
  return false;
}

}  // namespace kestrova
