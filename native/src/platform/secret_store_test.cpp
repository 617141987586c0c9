// The secret store against a real gnome-keyring in the private D-Bus session
// that tests/with-keyring.sh starts. Some tests lock the keyring or stop its
// daemon; each puts it back as it was before it ends.
#include "platform/secret_store.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "build_config.hpp"

extern char** environ;

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kLead = "Could not protect the session token: ";
const std::string kUnavailable = kLead + "the desktop keyring (Secret Service) is not available (";
const std::string kLocked = kLead + "the desktop keyring is locked";
const std::string kTimeout = kLead + "the desktop keyring did not answer in time";
// Slack on top of the bound for process start-up and a loaded machine.
constexpr auto kSlack = 3s;

// ---------------------------------------------------------------------------
// Helper processes.

struct HelperResult {
  int exit_code = -1;
  std::string out;
  std::string err;
  Clock::duration took{};
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A child process: by default the helper, with the given arguments.
class Helper {
 public:
  // Starts the child with the current environment changed by env (a value of
  // nullopt removes the variable). Its standard input is go_fd, or /dev/null.
  Helper(const std::vector<std::string>& args, const EnvChanges& env = {}, int go_fd = -1,
         const std::string& program = KESTROVA_SECRET_STORE_HELPER) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (auto& [name, value] : env)
      if (value) env_text.push_back(name + "=" + *value);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (go_fd >= 0) posix_spawn_file_actions_adddup2(&actions, go_fd, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    started_ = Clock::now();
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
  }
  ~Helper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  // Waits for the helper at most limit; kills it when it takes longer.
  HelperResult finish(Clock::duration limit = secret_service_time_bound + 10s) {
    HelperResult result;
    if (pid_ <= 0) return result;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() - started_ < limit)
      std::this_thread::sleep_for(5ms);
    if (done == 0) {
      ADD_FAILURE() << "the helper did not end within the limit";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    result.took = Clock::now() - started_;
    pid_ = -1;
    result.out = drain(std::exchange(out_fd_, -1));
    result.err = drain(std::exchange(err_fd_, -1));
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    if (!result.err.empty() && result.err.back() == '\n') result.err.pop_back();
    return result;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  Clock::time_point started_;
};

HelperResult run_helper(const std::vector<std::string>& args, const EnvChanges& env = {}) {
  return Helper(args, env).finish();
}

// ---------------------------------------------------------------------------
// Direct access to the private keyring, to lock, unlock and stop it.

GDBusConnection* session_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) g_object_unref(bus);  // the process keeps its shared connection
  return bus;
}

// Calls a method and returns its reply, or the error message.
std::expected<GVariant*, std::string> call(const char* destination, const char* path, const char* interface,
                                           const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(session_bus(), destination, path, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected(message);
  }
  return reply;
}

std::string default_collection_path() {
  auto reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                    "ReadAlias", g_variant_new("(s)", "default"));
  if (!reply) return {};
  const char* path = nullptr;
  g_variant_get(*reply, "(&o)", &path);
  std::string text = path;
  g_variant_unref(*reply);
  return text;
}

bool collection_locked(const std::string& collection) {
  auto reply = call("org.freedesktop.secrets", collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(*reply, "(v)", &value);
  bool locked = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(*reply);
  return locked;
}

// Locks the default collection for its lifetime; unlocks it again with the
// password of the private keyring.
class LockedKeyring {
 public:
  LockedKeyring() : collection_(default_collection_path()) {
    EXPECT_FALSE(collection_.empty());
    GVariantBuilder paths;
    g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&paths, "o", collection_.c_str());
    auto reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                      g_variant_new("(ao)", &paths));
    EXPECT_TRUE(reply.has_value()) << reply.error();
    if (reply) g_variant_unref(*reply);
    EXPECT_TRUE(collection_locked(collection_));
  }
  ~LockedKeyring() {
    // A plain-text transfer session, then the daemon's own unlock call.
    auto opened = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                       "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!opened) {
      ADD_FAILURE() << "could not open a session to unlock the keyring: " << opened.error();
      return;
    }
    GVariant* output = nullptr;
    const char* session = nullptr;
    g_variant_get(*opened, "(v&o)", &output, &session);
    const char* password = std::getenv("KESTROVA_TEST_KEYRING");
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1), "text/plain");
    auto unlocked = call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                         "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                         g_variant_new("(o@(oayays))", collection_.c_str(), secret));
    if (unlocked) g_variant_unref(*unlocked);
    else ADD_FAILURE() << "could not unlock the keyring: " << unlocked.error();
    auto closed = call("org.freedesktop.secrets", session, "org.freedesktop.Secret.Session", "Close", nullptr);
    if (closed) g_variant_unref(*closed);
    g_variant_unref(output);
    g_variant_unref(*opened);
    EXPECT_FALSE(collection_locked(collection_)) << "the keyring stayed locked";
  }

 private:
  std::string collection_;
};

// Stops the keyring daemon with SIGSTOP for its lifetime.
class StoppedKeyring {
 public:
  StoppedKeyring() {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"));
    EXPECT_TRUE(reply.has_value()) << reply.error();
    if (!reply) return;
    guint32 pid = 0;
    g_variant_get(*reply, "(u)", &pid);
    g_variant_unref(*reply);
    EXPECT_GT(pid, 1u);
    if (pid > 1 && ::kill(static_cast<pid_t>(pid), SIGSTOP) == 0) pid_ = static_cast<pid_t>(pid);
    else ADD_FAILURE() << "could not stop the keyring daemon";
  }
  ~StoppedKeyring() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

 private:
  pid_t pid_ = -1;
};

std::string base64(const std::string& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

std::size_t key_count() {
  auto count = secret_store_testing::count_keys();
  EXPECT_TRUE(count.has_value()) << count.error();
  return count.value_or(0);
}

class SecretStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never lock or stop the keyring of the person running the tests.
    if (!std::getenv("KESTROVA_TEST_KEYRING")) GTEST_SKIP() << "needs the private keyring of tests/with-keyring.sh";
    ASSERT_GE(sodium_init(), 0);
  }

  // Starts from a keyring without our key.
  static void forget_key() {
    auto deleted = secret_store_testing::delete_keys();
    ASSERT_TRUE(deleted.has_value()) << deleted.error();
    ASSERT_EQ(key_count(), 0u);
  }
};

// ---------------------------------------------------------------------------

TEST_F(SecretStore, RoundTripsAndNeverShowsThePlainText) {
  const std::vector<std::string> secrets = {
      "",
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJl",
      "tøkèn with ünïcode ✓ and \"quotes\"",
      std::string("nul\0inside", 10),
      std::string(100000, 'x'),
  };
  for (const auto& plain : secrets) {
    SCOPED_TRACE(plain.substr(0, 40));
    auto sealed = seal_secret(plain);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    EXPECT_TRUE(sealed->starts_with("ksw1:"));
    if (plain.size() > 4) {
      EXPECT_EQ(sealed->find(plain), std::string::npos);
    }
    auto again = seal_secret(plain);
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(*sealed, *again) << "every seal takes a fresh nonce";
    EXPECT_EQ(unseal_secret(*sealed), plain);
    EXPECT_EQ(unseal_secret(*again), plain);
  }
  EXPECT_EQ(key_count(), 1u);
}

TEST_F(SecretStore, ValuesNotSealedUnderOurKeyGiveNothing) {
  auto sealed = seal_secret("the-token");
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  const std::string payload = sealed->substr(5);
  std::string tampered = *sealed;
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  std::string foreign_bytes(24 + 16 + 9, '\0');
  randombytes_buf(foreign_bytes.data(), foreign_bytes.size());

  struct Case {
    const char* what;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"plain token", "the-token"},
      {"prefix alone", "ksw1:"},
      {"not base64", "ksw1:not base64!"},
      {"base64 with trailing garbage", *sealed + "#"},
      {"too short for nonce and tag", "ksw1:" + base64(std::string(39, 'a'))},
      {"other format version", "ksw2:" + payload},
      {"prefix in other case", "KSW1:" + payload},
      {"sealed under another key", "ksw1:" + base64(foreign_bytes)},
      {"tampered", tampered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unseal_secret(c.stored), std::nullopt);
  }
  EXPECT_EQ(unseal_secret(*sealed), "the-token");
}

TEST_F(SecretStore, KeyIsSharedBetweenProcesses) {
  auto here = seal_secret("sealed here");
  ASSERT_TRUE(here.has_value()) << here.error();
  auto there = run_helper({"seal", "sealed there"});
  ASSERT_EQ(there.exit_code, 0) << there.err;
  EXPECT_EQ(unseal_secret(there.out), "sealed there");
  auto opened = run_helper({"unseal", *here});
  EXPECT_EQ(opened.exit_code, 0);
  EXPECT_EQ(opened.out, "sealed here");
  EXPECT_EQ(key_count(), 1u);
}

TEST_F(SecretStore, ConcurrentFirstUseMakesOneKey) {
  char cache_pattern[] = "/tmp/kestrova-cache-XXXXXX";
  ASSERT_NE(::mkdtemp(cache_pattern), nullptr);
  const fs::path cache = cache_pattern;
  struct Case {
    const char* what;
    EnvChanges env;
  };
  const std::vector<Case> cases = {
      {"lock file in the runtime folder", {}},
      {"no runtime folder", {{"XDG_RUNTIME_DIR", std::nullopt}, {"XDG_CACHE_HOME", cache.string()}}},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      forget_key();
      int go[2];
      ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
      std::vector<std::unique_ptr<Helper>> helpers;
      for (int i = 0; i < 4; ++i)
        helpers.push_back(
            std::make_unique<Helper>(std::vector<std::string>{"seal", "token " + std::to_string(i)}, c.env, go[0]));
      ::close(go[0]);
      std::this_thread::sleep_for(100ms);  // let them all reach the start line
      ::close(go[1]);
      for (int i = 0; i < 4; ++i) {
        auto result = helpers[i]->finish();
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(unseal_secret(result.out), "token " + std::to_string(i));
      }
      EXPECT_EQ(key_count(), 1u);
    }
  }
  const fs::path private_folder = cache / build::application_id;
  EXPECT_EQ(fs::status(private_folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(private_folder / (std::string(build::application_id) + ".secret-key.lock")));
  std::error_code ignored;
  fs::remove_all(cache, ignored);
}

TEST_F(SecretStore, NoSecretServiceFailsFastWithTheCause) {
  auto sealed = seal_secret("the-token");
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  char folder_pattern[] = "/tmp/kestrova-nobus-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_pattern), nullptr);
  const fs::path folder = folder_pattern;

  struct Case {
    const char* what;
    EnvChanges env;
  };
  const std::vector<Case> cases = {
      {"bus address of a dead socket",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string()}}},
      {"no session bus at all",
       {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"XDG_RUNTIME_DIR", folder.string()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto seal = Helper({"seal", "the-token"}, c.env).finish();
    EXPECT_EQ(seal.exit_code, 1);
    EXPECT_TRUE(seal.err.starts_with(kUnavailable)) << seal.err;
    EXPECT_TRUE(seal.err.ends_with(")")) << seal.err;
    EXPECT_EQ(seal.err.find("the-token"), std::string::npos);
    EXPECT_TRUE(seal.out.empty());
    EXPECT_LT(seal.took, secret_service_time_bound) << "it waited instead of failing";

    auto unseal = Helper({"unseal", *sealed}, c.env).finish();
    EXPECT_EQ(unseal.exit_code, 3);
    EXPECT_LT(unseal.took, secret_service_time_bound);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST_F(SecretStore, LockedKeyringRefusesAndKeepsTheKey) {
  auto sealed = seal_secret("the-token");
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  ASSERT_EQ(key_count(), 1u);
  {
    LockedKeyring locked;
    auto refused = seal_secret("another-token");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kLocked);
    auto refused_elsewhere = run_helper({"seal", "another-token"});
    EXPECT_EQ(refused_elsewhere.exit_code, 1);
    EXPECT_EQ(refused_elsewhere.err, kLocked);
    EXPECT_EQ(unseal_secret(*sealed), std::nullopt);
    EXPECT_EQ(key_count(), 1u) << "a second key was made while the first was locked away";
  }
  EXPECT_EQ(unseal_secret(*sealed), "the-token") << "the key was replaced";
  auto after = seal_secret("after");
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(key_count(), 1u);

  // With no key yet, a locked keyring is refused as well: the new key could
  // only be stored after a password prompt.
  forget_key();
  {
    LockedKeyring locked;
    auto refused = seal_secret("the-token");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kLocked);
    EXPECT_EQ(key_count(), 0u);
  }
}

// The usual case after a log-in that did not unlock the keyring: the daemon
// starts with the login keyring locked, as read from disk.
TEST_F(SecretStore, KeyringStartedLockedRefusesAndKeepsTheKey) {
  auto sealed = seal_secret("the-token");
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  char runtime_pattern[] = "/tmp/kestrova-run-XXXXXX";
  ASSERT_NE(::mkdtemp(runtime_pattern), nullptr);
  // A second private session on the same keyring files, whose daemon is
  // started without the password.
  const std::string script = R"(
    gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
    i=0
    until gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
      i=$((i+1)); [ $i -gt 200 ] && { echo "keyring did not start" >&2; exit 99; }; sleep 0.05
    done
    exec "$@")";
  auto in_locked_session = [&](const std::vector<std::string>& args) {
    std::vector<std::string> command{"--", "sh", "-c", script, "sh", KESTROVA_SECRET_STORE_HELPER};
    command.insert(command.end(), args.begin(), args.end());
    return Helper(command, {{"XDG_RUNTIME_DIR", runtime_pattern}}, -1, "/usr/bin/dbus-run-session").finish();
  };
  auto refused = in_locked_session({"seal", "another-token"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.ends_with(kLocked)) << refused.err;  // after the bus daemon's own notes
  auto count = in_locked_session({"count"});
  EXPECT_EQ(count.exit_code, 0) << count.err;
  EXPECT_EQ(count.out, "1") << "the locked key was not seen";
  std::error_code ignored;
  fs::remove_all(runtime_pattern, ignored);

  EXPECT_EQ(unseal_secret(*sealed), "the-token");
  EXPECT_EQ(key_count(), 1u);
}

TEST_F(SecretStore, StoppedKeyringGivesUpWithinTheBound) {
  auto sealed = seal_secret("the-token");
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  {
    StoppedKeyring stopped;
    auto started = Clock::now();
    auto refused = seal_secret("another-token");
    auto took = Clock::now() - started;
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kTimeout);
    EXPECT_GE(took, secret_service_time_bound - 100ms);
    EXPECT_LT(took, secret_service_time_bound + kSlack);

    started = Clock::now();
    EXPECT_EQ(unseal_secret(*sealed), std::nullopt);
    EXPECT_LT(Clock::now() - started, secret_service_time_bound + kSlack);

    // A value that is not sealed never waits for the keyring.
    started = Clock::now();
    EXPECT_EQ(unseal_secret("plain-token"), std::nullopt);
    EXPECT_LT(Clock::now() - started, 1s);

    // A process that has not talked to the keyring before.
    auto fresh = run_helper({"seal", "another-token"});
    EXPECT_EQ(fresh.exit_code, 1);
    EXPECT_EQ(fresh.err, kTimeout);
    EXPECT_LT(fresh.took, secret_service_time_bound + kSlack);
  }
  // Once the daemon runs again, so does the store, with the same key.
  EXPECT_EQ(unseal_secret(*sealed), "the-token");
  auto after = seal_secret("after");
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(unseal_secret(*after), "after");
  EXPECT_EQ(key_count(), 1u);
}

}  // namespace
}  // namespace kestrova::platform
