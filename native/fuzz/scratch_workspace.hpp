#pragma once
// A private workspace for fuzz targets that go through the real file readers:
// HOME points at a temporary folder that is removed at exit, and the session
// bus is pointed at nothing, so that no keyring is ever asked.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kestrova::fuzz {

class ScratchHome {
 public:
  static const std::filesystem::path& root() { return instance().root_; }

  static void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  ScratchHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrova-fuzz-bus", 1);
    root_ = home_ / "Documents" / "Kestrova Offline Workspace";
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(instance().home_, ignored);
    });
  }
  static ScratchHome& instance() {
    static ScratchHome home;
    return home;
  }
  std::filesystem::path home_;
  std::filesystem::path root_;
};

}  // namespace kestrova::fuzz
