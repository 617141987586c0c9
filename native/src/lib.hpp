#pragma once
// The program's entry point and its table of commands.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records.hpp"

namespace kestrova {

// A success value on its way to the page, already written as compact JSON.
struct JsonText {
  std::string text;
};
JsonText json_text(const OrderedJson& value);

// One call from the page: a command name, its argument object, and a reply
// given exactly once.
struct CommandCall {
  std::string name;
  // The argument object as the page sent it. When the page sent raw bytes
  // instead of an object, bytes_payload is set and args is null.
  Json args = Json::object();
  bool bytes_payload = false;
  std::function<void(const JsonText& value)> resolve;
  std::function<void(const std::string& error)> reject;
};

// Decodes one string argument of a call by the bridge's rules (also for the
// shell's own operations). On a fault the call is rejected with the bridge's
// text and nullopt is returned.
std::optional<std::string> string_argument(CommandCall& call, const char* key);

// Runs a command of the table and replies. Returns false, without replying,
// when the name is not one of the commands.
bool dispatch_command(CommandCall& call);

// Assembles the shell and runs the window until it is closed; never returns.
[[noreturn]] void run_application();

}  // namespace kestrova
