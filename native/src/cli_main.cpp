// kestrova-workspace-cli: runs one command of the window's command table from
// the command line, exactly as the window would.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "json.hpp"
#include "lib.hpp"

namespace {

constexpr const char* usage =
    "Usage: kestrova-workspace-cli COMMAND [ARGS]\n"
    "\n"
    "Runs one command of Kestrova Offline Workspace on the current user's workspace.\n"
    "ARGS is one JSON text (default {}); - reads it from standard input.\n"
    "\n"
    "Commands: initialize_workspace, get_workspace_snapshot, create_office_document,\n"
    "  queue_outbox_message, get_device_identity, load_cloud_session,\n"
    "  save_cloud_session, clear_cloud_session\n"
    "\n"
    "On success the result is printed as JSON on standard output (exit 0); a\n"
    "rejection or error text goes to standard error (exit 1); a usage error exits 2.\n";

int usage_error() {
  std::fputs(usage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc < 2 || argc > 3) return usage_error();

  std::string args_text = argc == 3 ? argv[2] : "{}";
  if (args_text == "-") {
    args_text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  auto args = kestrova::json::parse_strict(args_text);
  if (!args) return usage_error();

  int status = 0;
  kestrova::CommandCall call;
  call.name = argv[1];
  call.args = std::move(*args);
  call.resolve = [&](const kestrova::JsonText& value) {
    std::string text = value.text + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    status = 0;
  };
  call.reject = [&](const std::string& error) {
    std::string text = error + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    status = 1;
  };
  if (!kestrova::dispatch_command(call)) call.reject("Command " + call.name + " not found");
  return status;
}
