// Times create_office_document as a whole command through the command-line
// front door (process start, package, upload job, summary), in a temporary
// HOME, and the free-name search of unique_file_path when 1,000 numbered
// names are already taken.
//   writers_bench CLI-PATH [RUNS]      (RUNS defaults to 200)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "writers.hpp"

// Spawned children inherit HOME and XDG_CONFIG_HOME through this.
extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median, p95, mean, min;
};

// Sorts a copy of the samples. The median is element size/2, the upper middle for even counts, and
// p95 is index size*95/100 capped at the last element. Example: 200 samples give samples[100] and
// samples[190].
Figures summarize(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
  return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 95 / 100)], mean,
          samples.front()};
}

void print(const char* what, const Figures& f, const char* unit = "ms") {
  std::printf("%-58s median %8.3f %s  p95 %8.3f %s  mean %8.3f %s  min %8.3f %s\n", what, f.median, unit, f.p95,
              unit, f.mean, unit, f.min, unit);
}

// Runs the front door once with stdout and stderr sent to /dev/null.
bool run_cli(const std::string& cli, const std::vector<std::string>& args) {
  // stdout and stderr both go to /dev/null. The function returns false on a spawn failure or on
  // any non-zero or abnormal exit.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> text{cli};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every call writes into this one shared buffer, so the result must be used before the next call.
// Callers append it to a std::string at once. Example: 7 gives "0007".
char number_buffer[32];
const char* padded(int i) {
  std::snprintf(number_buffer, sizeof number_buffer, "%04d", i);
  return number_buffer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: writers_bench CLI-PATH [RUNS]\n");
    return 2;
  }
  std::string cli = argv[1];
  // atoi gives 0 for text that is not a number, and any value below 1 falls back to 200.
  int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  if (runs < 1) runs = 200;

  std::string pattern = (fs::temp_directory_path() / "kestrova-writers-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in pattern in place and returns null on failure.
  if (!mkdtemp(pattern.data())) return 1;
  fs::path home = pattern;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  fs::path root = home / "Documents" / "Kestrova Offline Workspace";

  // The workspace is made once, before any timing, so no timed run pays for creating it.
  if (!run_cli(cli, {"initialize_workspace"})) {
    std::fprintf(stderr, "initialize_workspace failed\n");
    return 1;
  }
  std::printf("writers_bench: %d runs each, workspace in a temporary HOME\n", runs);

  // The front door with nothing to do: process start and workspace check.
  std::vector<double> floor_ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    // The result is ignored here; only the time of process start plus the command counts.
    run_cli(cli, {"get_device_identity"});
    floor_ms.push_back(elapsed_ms(start));
  }

  // The whole command, a new title each time.
  std::vector<double> distinct_ms;
  for (int i = 0; i < runs; ++i) {
    // The JSON is built by hand, with titles "Bench 0000", "Bench 0001" and so on, so no title
    // repeats within the series.
    std::string args = std::string(R"({"kind":"document","title":"Bench )") + padded(i) + "\"}";
    auto start = Clock::now();
    if (!run_cli(cli, {"create_office_document", args})) {
      std::fprintf(stderr, "create_office_document failed\n");
      return 1;
    }
    distinct_ms.push_back(elapsed_ms(start));
  }

  // The whole command, the same title each time: run k searches k taken names.
  std::vector<double> same_ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (!run_cli(cli, {"create_office_document", R"({"kind":"spreadsheet","title":"Same"})"})) return 1;
    same_ms.push_back(elapsed_ms(start));
  }

  print("get_device_identity via CLI (process floor)", summarize(floor_ms));
  print("create_office_document via CLI, distinct titles", summarize(distinct_ms));
  print("create_office_document via CLI, one title (numbers 1..N)", summarize(same_ms));
  // back() is the last run, which had runs - 1 earlier documents with the same title.
  std::printf("  last run of the one-title series (%d names taken before it): %.3f ms\n", runs - 1, same_ms.back());

  // In-process cost of the command, without the process start.
  std::vector<double> in_process_ms;
  for (int i = 0; i < runs; ++i) {
    std::string title = std::string("InProcess ") + padded(i);
    auto start = Clock::now();
    // This runs in this process, which setenv already pointed at the temporary HOME.
    if (!kestrova::create_office_document("presentation", title)) return 1;
    in_process_ms.push_back(elapsed_ms(start));
  }
  print("create_office_document in process", summarize(in_process_ms));

  // unique_file_path with 1,000 numbered names taken.
  fs::path folder = home / "taken";
  fs::create_directories(folder);
  std::ofstream(folder / "Report.odt");
  // Together with Report.odt, this makes 1,000 taken names: Report, then Report 2 through Report
  // 1000.
  for (int n = 2; n <= 1000; ++n) std::ofstream(folder / ("Report " + std::to_string(n) + ".odt"));
  std::vector<double> search_us, free_us;
  fs::path found;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    found = kestrova::unique_file_path(folder, "Report", "odt");
    // Milliseconds times 1000 gives microseconds.
    search_us.push_back(elapsed_ms(start) * 1000);
    start = Clock::now();
    kestrova::unique_file_path(folder, "Free", "odt");
    free_us.push_back(elapsed_ms(start) * 1000);
  }
  print("unique_file_path, 1,000 names taken", summarize(search_us), "us");
  print("unique_file_path, name free", summarize(free_us), "us");
  // The median in microseconds divided by the 1,000 taken names gives the cost per name. Example:
  // 250 us gives 0.250 us per name.
  std::printf("  found %s; about %.3f us per taken name\n", found.filename().c_str(),
              summarize(search_us).median / 1000.0);

  // Removes the temporary HOME, including the workspace and the taken folder.
  fs::remove_all(home);
  return 0;
}
