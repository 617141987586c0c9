/*
 * Finds the user's Documents folder on a Unix-like system. home_folder takes HOME and falls back
 * to the password database entry for the current user. documents_folder then reads user-dirs.dirs
 * from XDG_CONFIG_HOME, used only when it is absolute, or else from ~/.config. If that file gives
 * no usable entry, the result is Documents under the home folder.
 */
#include "platform/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace kestrova::platform {

namespace {

std::optional<std::string> home_folder() {
  // An empty HOME counts as unset, so the password entry is tried next.
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  if (struct passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    return std::string(entry->pw_dir);
  }
  return std::nullopt;
}

// The value of XDG_DOCUMENTS_DIR in user-dirs.dirs: a quoted "$HOME/..." or
// absolute path, as xdg-user-dirs writes it.
std::optional<std::filesystem::path> documents_entry(const std::filesystem::path& file, const std::string& home) {
  std::ifstream in(file);
  std::string line;
  std::optional<std::filesystem::path> found;
  // A missing or unreadable file yields no lines and the result stays nullopt; a later usable line
  // replaces an earlier one, while unusable lines leave the last match in place.
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value == "$HOME") {
      found = home;
    } else if (value.rfind("$HOME/", 0) == 0) {
      // "$HOME/Work/Docs" becomes home / "Work/Docs", because substr(6) skips the six characters
      // of "$HOME/". Relative values that do not start with $HOME are ignored.
      found = std::filesystem::path(home) / value.substr(6);
    } else if (!value.empty() && value.front() == '/') {
      found = value;
    }
  }
  return found;
}

}  // namespace

std::optional<std::filesystem::path> documents_folder() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  std::filesystem::path config;
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') config = xdg;
  else config = std::filesystem::path(*home) / ".config";
  if (auto entry = documents_entry(config / "user-dirs.dirs", *home)) return entry;
  return std::filesystem::path(*home) / "Documents";
}

}  // namespace kestrova::platform
