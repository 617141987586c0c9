#pragma once
// The desktop shell on Linux: one GTK 4 window per row of the window table,
// each holding a WebKitGTK 6.0 web view that shows the built-in page from
// the private origin and reaches the program through the command bridge.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "lib.hpp"
#include "shell_config.hpp"

namespace kestrova::shell {

// Receives every call from the page; returns false when the name is not one
// of the program's commands (the shell then tries its own operations).
using CommandHandler = std::function<bool(CommandCall&)>;

// A shell facility: a page script injected before the page's own scripts,
// and the operations it offers on the bridge.
struct Facility {
  std::string name;
  std::string init_script;
  std::vector<std::string> operations;
};

// The link opener: hands http, https, mailto and tel addresses to the
// system's default handler and shows files in their folder.
Facility link_opener();

class ShellBuilder {
 public:
  static ShellBuilder with_default_settings();

  ShellBuilder& add_facility(Facility facility);
  ShellBuilder& command_handler(CommandHandler handler);

  // Opens the display, creates the windows of the context, loads their pages
  // and runs the event loop on the calling thread until the last window is
  // closed. The error text says why the shell could not start; no window is
  // left open in that case.
  std::expected<void, std::string> run(ApplicationContext context);

 private:
  ShellBuilder() = default;
  std::vector<Facility> facilities_;
  CommandHandler handler_;
};

}  // namespace kestrova::shell
