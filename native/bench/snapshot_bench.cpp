// Times get_workspace_snapshot through the command-line front door on a large
// workspace, against a bare loop doing the same file-system work.
//   snapshot_bench CLI-PATH            run the benchmark and print figures
//   snapshot_bench --baseline ROOT     the bare loop (run as its own process)
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

// Counts every entry in the listed folders, stats each Documents entry twice and reads each
// SyncQueue file to its end. It prints both totals so that the work feeds into output; under
// run_process that output goes to /dev/null.
int baseline(const fs::path& root) {
  std::size_t entries = 0, bytes = 0;
  // The visitor is a generic lambda parameter, so each folder gets its own per-entry action. A
  // folder that cannot be opened is skipped and adds nothing to the counts.
  auto list = [&](const fs::path& folder, auto&& visit) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (struct dirent* entry = readdir(dir)) {
      std::string_view name = entry->d_name;
      // Leaving out . and .. means only real names are counted and visited, including any
      // subfolders.
      if (name == "." || name == "..") continue;
      ++entries;
      visit(folder / name);
    }
    closedir(dir);
  };
  auto nothing = [](const fs::path&) {};
  // The top-level and mail folders are only listed; their entries are counted but not opened or
  // statted.
  for (const char* name : {"Templates", "Shared", "Mail"}) list(root / name, nothing);
  for (const char* name : {"Inbox", "Sent", "Drafts", "Archive", "Trash", "Outbox"}) list(root / "Mail" / name, nothing);
  list(root / "Documents", [&](const fs::path& path) {
    struct stat info;
    stat(path.c_str(), &info);
    stat(path.c_str(), &info);
  });
  // Each queued job file is read in 4096-byte chunks, and the byte total is what gets printed.
  list(root / "SyncQueue", [&](const fs::path& path) {
    int fd = open(path.c_str(), O_RDONLY);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes += static_cast<std::size_t>(n);
    close(fd);
  });
  std::printf("%zu %zu\n", entries, bytes);
  return 0;
}

// Holds the wall time of one child process and the ru_maxrss that wait4 reports for it, in
// kilobytes.
struct Run {
  double seconds;
  long max_rss_kb;
};

// Takes argv by value because posix_spawn needs writable char pointers, and a.data() points into
// this copy, which lives until return. The clock starts before the spawn and stops after the child
// is reaped, so process start and exit are both timed. A spawn failure or a non-zero exit ends the
// whole benchmark with status 1.
Run run_process(std::vector<std::string> argv_text) {
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout is opened on /dev/null, so printing to a terminal adds no cost to either
  // command.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("spawn");
    std::exit(1);
  }
  int status;
  struct rusage usage;
  // wait4 both reaps the child and fills usage for that child alone.
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv_text[0].c_str());
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

// Runs the two commands in turn, so that a load on the machine meets both
// alike, and keeps the fastest run of each (the least disturbed).
std::pair<Run, Run> fastest(std::vector<std::string> first, std::vector<std::string> second, int runs) {
  // The 1e9 start value makes the first run always replace it. Time keeps the minimum over runs,
  // while peak RSS keeps the largest over all runs, not the RSS of the fastest run.
  Run best_first{1e9, 0}, best_second{1e9, 0};
  for (int i = 0; i < runs; ++i) {
    Run a = run_process(first);
    Run b = run_process(second);
    if (a.seconds < best_first.seconds) best_first.seconds = a.seconds;
    if (b.seconds < best_second.seconds) best_second.seconds = b.seconds;
    best_first.max_rss_kb = std::max(best_first.max_rss_kb, a.max_rss_kb);
    best_second.max_rss_kb = std::max(best_second.max_rss_kb, b.max_rss_kb);
  }
  return {best_first, best_second};
}

// Creates documents numbered [from, to) and one upload job per document. main passes consecutive
// ranges, so the second call adds 10000..19999 on top of 0..9999. Job ids add i to a fixed base,
// so they never collide across calls.
void fill(const fs::path& root, int from, int to) {
  for (int i = from; i < to; ++i) {
    std::string n = std::to_string(i);
    FILE* doc = std::fopen((root / "Documents" / ("Document " + n + ".odt")).c_str(), "w");
    std::fputs("PK placeholder package", doc);
    std::fclose(doc);
    std::string id = "file_upload-" + std::to_string(1700000000 + i);
    FILE* job = std::fopen((root / "SyncQueue" / (id + ".json")).c_str(), "w");
    std::fprintf(job,
                 "{\n  \"created_at\": %d,\n  \"detail\": \"Created offline and waiting for Kestrova Files sync.\",\n"
                 "  \"id\": \"%s\",\n  \"kind\": \"file_upload\",\n  \"state\": \"queued\",\n"
                 "  \"title\": \"Upload Document %s.odt\"\n}",
                 1700000000 + i, id.c_str(), n.c_str());
    std::fclose(job);
  }
}

}  // namespace

// With --baseline, the bare loop runs in this same binary; fastest starts it that way through
// self.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--baseline") return baseline(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: snapshot_bench CLI-PATH\n");
    return 2;
  }
  // posix_spawn uses the path exactly as given, with no PATH search, so both the CLI path and this
  // binary are resolved to full paths first.
  std::string cli = fs::absolute(argv[1]).string();
  std::string self = fs::canonical("/proc/self/exe").string();
  std::string pattern = (fs::temp_directory_path() / "kestrova-bench-XXXXXX").string();
  fs::path home = mkdtemp(pattern.data());
  // Children inherit these variables through environ, so the CLI's workspace and config are placed
  // inside the temporary folder.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  fs::path root = home / "Documents" / "Kestrova Offline Workspace";
  // This untimed first run builds the tree. root must name the folder it creates, because fill
  // writes into that folder.
  run_process({cli, "get_workspace_snapshot"});  // creates the tree

  const int runs = 9;
  std::printf("get_workspace_snapshot on a large workspace (fastest of %d runs each, warm cache)\n", runs);
  std::printf("%-18s %12s %12s %8s %14s\n", "documents+jobs", "command", "baseline", "ratio", "peak RSS");
  double first_command = 0;
  int filled = 0;
  for (int size : {10000, 20000}) {
    fill(root, filled, size);
    filled = size;
    auto [command, bare] = fastest({cli, "get_workspace_snapshot"}, {self, "--baseline", root.string()}, runs);
    std::printf("%-18s %10.1fms %10.1fms %7.2fx %11.1f MB\n", (std::to_string(size) + "+" + std::to_string(size)).c_str(),
                command.seconds * 1000, bare.seconds * 1000, command.seconds / bare.seconds,
                command.max_rss_kb / 1024.0);
    // Example: 300 ms at 20000+20000 against 140 ms at 10000+10000 gives 2.14x, which is within
    // the 2.2x target.
    if (size == 10000) first_command = command.seconds;
    else std::printf("scaling 20000+20000 vs 10000+10000: %.2fx (target at most 2.2x)\n", command.seconds / first_command);
  }
  std::printf("targets: command at most 1.5x the baseline; peak RSS under 64 MB\n");
  // Removes the whole temporary HOME, including the workspace grown by fill.
  fs::remove_all(home);
  return 0;
}
