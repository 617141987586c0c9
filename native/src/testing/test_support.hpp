#pragma once
// Shared fixtures for the native tests: a temporary home folder per test and a
// way to run the command-line front door inside it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::testing {

namespace fs = std::filesystem;

// Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for the test,
// and restores them afterwards. The workspace is then
// <home>/Documents/Kestrova Offline Workspace.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path home() const { return home_; }
  fs::path documents() const { return home_ / "Documents"; }
  fs::path root() const { return documents() / "Kestrova Offline Workspace"; }

 private:
  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

std::string read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, const std::string& bytes);

struct CliResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
// Runs kestrova-workspace-cli with the given arguments and standard input, in
// the current environment.
CliResult run_cli(const std::vector<std::string>& args, const std::string& stdin_text = "");

}  // namespace kestrova::testing
