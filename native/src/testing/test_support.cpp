/*
 * Implements the shared test fixtures. TempHome makes a unique folder with mkdtemp, records HOME
 * and XDG_CONFIG_HOME, points them into it for the test, and on TearDown restores them and deletes
 * the folder. run_cli spawns the binary at KESTROVA_CLI_PATH over three pipes, feeds standard
 * input and collects both outputs on separate threads, then waits for the exit status.
 */
#include "testing/test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace kestrova::testing {

namespace {
// Keeps unset apart from set-to-empty, so TearDown can unset a variable that was absent instead of
// leaving it empty.
std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}
}  // namespace

// mkdtemp fills in the XXXXXX in place, so pattern holds the created path afterwards; the old
// values are saved before setenv overwrites them.
void TempHome::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "kestrova-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  home_ = pattern;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) saved_env_.emplace_back(name, get_env(name));
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
}

// Every filesystem error below is ignored, so a cleanup problem never fails the test.
void TempHome::TearDown() {
  for (auto& [name, value] : saved_env_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  std::error_code ignored;
  // Make read-only fixtures removable again before cleaning up.
  for (auto it = fs::recursive_directory_iterator(home_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(home_, ignored);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

namespace {
// Reads until end of file or an error, then closes fd, so the caller must not close it again.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}
}  // namespace

// Returns a default CliResult (exit code -1, empty outputs) when a pipe or the spawn fails.
CliResult run_cli(const std::vector<std::string>& args, const std::string& stdin_text) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these ends out of every spawned child except as the dup2 copies on 0, 1 and 2;
  // a stray write end held by a child, including one spawned by a concurrent call, would keep a
  // reader from ever seeing end of file.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> argv_text{KESTROVA_CLI_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends so each drain ends once the child exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  CliResult result;
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  // Feeding stdin and reading stderr on their own threads while this thread reads stdout keeps the
  // child from blocking on one full pipe while the parent waits on another.
  std::thread feeder([&] {
    ssize_t ignored = write(in_pipe[1], stdin_text.data(), stdin_text.size());
    (void)ignored;
    close(in_pipe[1]);
  });
  std::thread err_reader([&] { result.err = drain(err_pipe[0]); });
  result.out = drain(out_pipe[0]);
  err_reader.join();
  feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus the signal number.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace kestrova::testing
