// Protection of secrets at rest on Linux: one random key per user, kept in the
// desktop's Secret Service (gnome-keyring, KWallet, ...) through libsecret, and
// the secret sealed under it with XChaCha20-Poly1305 from libsodium.
//
// The sealed form is "ksw1:" followed by base64(nonce || ciphertext || tag).
//
// libsecret has no timeout of its own and a hung provider blocks each D-Bus call
// for 25 s, while commands run on the desktop program's main thread. Every
// request here therefore goes through the asynchronous API, driven on a private
// main context that is pushed as the thread default while we wait, and is
// cancelled when the operation's time bound runs out.
#include "platform/secret_store.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "platform/fs.hpp"

namespace kestrova::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSealedPrefix = "ksw1:";
// Bound into every sealed value, so a value of another format version never opens.
constexpr std::string_view kAssociatedData = "ksw1";
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// After a request is cancelled at the deadline, how long libsecret gets to hand
// it back before we stop waiting for it.
constexpr auto kCancelGrace = std::chrono::milliseconds(250);

constexpr std::string_view kErrorLead = "Could not protect the session token: ";
const std::string kKeyLabel = std::string(build::product_name) + " session key";
constexpr const char* kKeyPurpose = "session-token-key";

// ---------------------------------------------------------------------------
// The key item in the Secret Service.

const SecretSchema* key_schema() {
  static const std::string name = std::string(build::application_id) + ".SessionTokenKey";
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = name.c_str();
    // Without this flag a search also matches the schema name, which
    // gnome-keyring cannot see in a locked collection: a locked key would then
    // look absent and a second key would be made.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

Attributes key_attributes() {
  Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("application"), const_cast<char*>(build::application_id));
  g_hash_table_insert(table.get(), const_cast<char*>("purpose"), const_cast<char*>(kKeyPurpose));
  return table;
}

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  explicit ItemList(GList* list) : items(list) {}
  ItemList(ItemList&& other) noexcept : items(std::exchange(other.items, nullptr)) {}
  ItemList& operator=(ItemList&& other) noexcept {
    std::swap(items, other.items);
    return *this;
  }
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Key bytes are wiped wherever a copy of them ends its life.
struct Key {
  std::array<unsigned char, kKeyBytes> bytes{};
  guint64 created = 0;
  std::string path;
  Key() = default;
  Key(const Key&) = default;
  Key& operator=(const Key&) = default;
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

// ---------------------------------------------------------------------------
// Failures.

enum class Cause { unavailable, locked, timeout, no_default, store_failed, lock_file, crypto };

struct Failure {
  Cause cause;
  std::string detail;
};

std::string sentence(const Failure& failure) {
  std::string text(kErrorLead);
  switch (failure.cause) {
    case Cause::unavailable:
      text += "the desktop keyring (Secret Service) is not available (" + failure.detail + ")";
      break;
    case Cause::locked:
      text += "the desktop keyring is locked";
      break;
    case Cause::timeout:
      text += "the desktop keyring did not answer in time";
      break;
    case Cause::no_default:
      text += "the desktop keyring has no default keyring to keep the key in";
      break;
    case Cause::store_failed:
      text += "the desktop keyring could not store the key (" + failure.detail + ")";
      break;
    case Cause::lock_file:
      text += "the lock file for creating the key could not be opened (" + failure.detail + ")";
      break;
    case Cause::crypto:
      text += "the encryption library could not be started";
      break;
  }
  return text;
}

std::string error_detail(const GError* error) {
  if (!error) return "no reason given";
  // "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name ..." -> "The name ..."
  GError* copy = g_error_copy(error);
  g_dbus_error_strip_remote_error(copy);
  std::string message = copy->message ? copy->message : "";
  g_error_free(copy);
  while (!message.empty() && (message.back() == '.' || message.back() == '\n' || message.back() == ' '))
    message.pop_back();
  return message.empty() ? "no reason given" : message;
}

// ---------------------------------------------------------------------------
// One bounded operation against the Secret Service.

class Operation {
 public:
  Operation()
      : context_(g_main_context_new()),
        cancellable_(g_cancellable_new()),
        deadline_(Clock::now() + secret_service_time_bound) {
    g_main_context_push_thread_default(context_);
  }
  ~Operation() {
    // Let the callbacks libsecret has already queued on our context run (it
    // finishes some requests in idle callbacks after handing us the result);
    // dropped unrun, what they hold is never freed. Bounded, never blocking.
    for (int i = 0; i < 100 && g_main_context_iteration(context_, FALSE); ++i) {
    }
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  Clock::time_point deadline() const { return deadline_; }

  // The failure for a request that ended with error (or was left behind).
  Failure failure(const GError* error, Cause otherwise = Cause::unavailable) const {
    if (timed_out_) return {Cause::timeout, {}};
    if (error && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return {Cause::locked, {}};
    return {otherwise, error_detail(error)};
  }

  std::expected<Ref<SecretService>, Failure> service() {
    Ref<GAsyncResult> result(wait([](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
      secret_service_get(SECRET_SERVICE_NONE, c, done, data);
    }));
    if (!result) return std::unexpected(failure(nullptr));
    GError* raw = nullptr;
    Ref<SecretService> service(secret_service_get_finish(result.get(), &raw));
    Error error(raw);
    if (!service) return std::unexpected(failure(error.get()));
    return service;
  }

  struct Found {
    std::vector<Key> keys;     // usable keys, oldest first
    std::size_t locked = 0;    // copies in locked collections
    ItemList items;            // every copy found
  };

  // Looks for the key without ever asking to unlock anything.
  std::expected<Found, Failure> find_keys(SecretService* service, bool load_secrets) {
    Attributes attributes = key_attributes();
    Ref<GAsyncResult> result(wait([&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
      secret_service_search(service, key_schema(), attributes.get(), SECRET_SEARCH_ALL, c, done, data);
    }));
    if (!result) return std::unexpected(failure(nullptr));
    GError* raw = nullptr;
    Found found;
    found.items = ItemList(secret_service_search_finish(service, result.get(), &raw));
    Error error(raw);
    if (error) return std::unexpected(failure(error.get()));

    GList* unlocked = nullptr;
    for (GList* node = found.items.items; node; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      if (secret_item_get_locked(item)) ++found.locked;
      else unlocked = g_list_prepend(unlocked, item);
    }
    if (!load_secrets || !unlocked) {
      g_list_free(unlocked);
      return found;
    }
    Ref<GAsyncResult> loaded(wait([&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
      secret_item_load_secrets(unlocked, c, done, data);
    }));
    if (!loaded) {
      g_list_free(unlocked);
      return std::unexpected(failure(nullptr));
    }
    secret_item_load_secrets_finish(loaded.get(), &raw);
    error.reset(raw);
    if (error) {
      g_list_free(unlocked);
      return std::unexpected(failure(error.get()));
    }
    for (GList* node = unlocked; node; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      SecretValue* value = secret_item_get_secret(item);
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // Anything but a key of the right size is not ours to use.
      if (bytes && length == kKeyBytes) {
        Key& key = found.keys.emplace_back();
        std::copy_n(reinterpret_cast<const unsigned char*>(bytes), kKeyBytes, key.bytes.begin());
        key.created = secret_item_get_created(item);
        const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
        key.path = path ? path : "";
      }
      secret_value_unref(value);
    }
    g_list_free(unlocked);
    // Should copies ever exist side by side, every process seals with the same
    // one: the oldest.
    std::sort(found.keys.begin(), found.keys.end(), [](const Key& a, const Key& b) {
      return a.created != b.created ? a.created < b.created : a.path < b.path;
    });
    return found;
  }

  // The collection new keys go to; nullptr when the user has none.
  std::expected<Ref<SecretCollection>, Failure> default_collection(SecretService* service) {
    Ref<GAsyncResult> result(wait([&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
      secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, done, data);
    }));
    if (!result) return std::unexpected(failure(nullptr));
    GError* raw = nullptr;
    Ref<SecretCollection> collection(secret_collection_for_alias_finish(result.get(), &raw));
    Error error(raw);
    if (error) return std::unexpected(failure(error.get()));
    return collection;
  }

  std::expected<void, Failure> create_key(SecretCollection* collection, const Key& key) {
    Attributes attributes = key_attributes();
    SecretValue* value =
        secret_value_new(reinterpret_cast<const gchar*>(key.bytes.data()), kKeyBytes, "application/octet-stream");
    // Never replace: should an earlier request that was given up on still
    // arrive, it adds a copy instead of swapping out a key in use.
    Ref<GAsyncResult> result(wait([&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
      secret_item_create(collection, key_schema(), attributes.get(), kKeyLabel.c_str(), value, SECRET_ITEM_CREATE_NONE, c,
                         done, data);
    }));
    secret_value_unref(value);
    if (!result) return std::unexpected(failure(nullptr));
    GError* raw = nullptr;
    Ref<SecretItem> item(secret_item_create_finish(result.get(), &raw));
    Error error(raw);
    if (!item) return std::unexpected(failure(error.get(), Cause::store_failed));
    return {};
  }

  std::expected<void, Failure> delete_item(SecretItem* item) {
    Ref<GAsyncResult> result(wait([&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
      secret_item_delete(item, c, done, data);
    }));
    if (!result) return std::unexpected(failure(nullptr));
    GError* raw = nullptr;
    bool deleted = secret_item_delete_finish(item, result.get(), &raw);
    Error error(raw);
    if (!deleted) return std::unexpected(failure(error.get()));
    return {};
  }

 private:
  struct Pending {
    GAsyncResult* result = nullptr;
  };

  static void on_ready(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<Pending*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
  }
  static gboolean on_deadline(gpointer data) {
    auto* self = static_cast<Operation*>(data);
    self->timed_out_ = true;
    g_cancellable_cancel(self->cancellable_);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_give_up(gpointer data) {
    static_cast<Operation*>(data)->give_up_ = true;
    return G_SOURCE_REMOVE;
  }

  static GSource* add_timer(GMainContext* context, Clock::duration after, GSourceFunc callback, gpointer data) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(after, Clock::duration::zero())).count();
    GSource* source = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, context);
    return source;
  }

  // Starts one request with start(cancellable, callback, data) and runs the
  // private context until it completes. Returns its result, or nullptr when the
  // time ran out before (timed_out_ is then set).
  template <class Start>
  GAsyncResult* wait(Start&& start) {
    if (timed_out_ || Clock::now() >= deadline_) {
      timed_out_ = true;
      g_cancellable_cancel(cancellable_);
      return nullptr;
    }
    auto* pending = new Pending;
    start(cancellable_, &Operation::on_ready, pending);
    GSource* deadline = add_timer(context_, deadline_ - Clock::now(), &Operation::on_deadline, this);
    GSource* give_up = add_timer(context_, deadline_ + kCancelGrace - Clock::now(), &Operation::on_give_up, this);
    while (!pending->result && !give_up_) g_main_context_iteration(context_, TRUE);
    g_source_destroy(deadline);
    g_source_unref(deadline);
    g_source_destroy(give_up);
    g_source_unref(give_up);
    if (!pending->result) {
      // libsecret did not hand the cancelled request back. Its callback still
      // points at pending, so that stays allocated; the context it would run
      // on is never iterated again.
      timed_out_ = true;
      return nullptr;
    }
    GAsyncResult* result = pending->result;
    delete pending;
    return result;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  Clock::time_point deadline_;
  bool timed_out_ = false;
  bool give_up_ = false;
};

// After a failure that may come from a broken connection, the cached service
// object is dropped so that the next operation connects afresh.
void forget_service_after(const Failure& failure) {
  if (failure.cause == Cause::unavailable || failure.cause == Cause::timeout || failure.cause == Cause::store_failed)
    secret_service_disconnect();
}

// ---------------------------------------------------------------------------
// Serialising the first creation of the key across processes.

class CreationLock {
 public:
  explicit CreationLock(int fd) : fd_(fd) {}
  CreationLock(CreationLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  CreationLock& operator=(CreationLock&&) = delete;
  ~CreationLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the flock
  }

 private:
  int fd_;
};

// A private folder in the user's cache folder, for when there is no usable
// runtime folder.
std::expected<std::filesystem::path, Failure> cache_lock_folder() {
  namespace fs = std::filesystem;
  fs::path cache;
  const char* xdg_cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg_cache && xdg_cache[0] == '/') cache = xdg_cache;
  else if (home && home[0] == '/') cache = fs::path(home) / ".cache";
  else return std::unexpected(Failure{Cause::lock_file, "no runtime, cache or home folder is set"});
  std::error_code error;
  fs::create_directories(cache, error);
  if (error) return std::unexpected(Failure{Cause::lock_file, path_text(cache) + ": " + os_error_text(error)});
  fs::path folder = cache / build::application_id;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(Failure{Cause::lock_file, path_text(folder) + ": " + os_error_text(errno)});
  return folder;
}

// Opens the lock file: in $XDG_RUNTIME_DIR, else in the private cache folder.
std::expected<int, Failure> open_lock_file() {
  const std::string file_name = std::string(build::application_id) + ".secret-key.lock";
  constexpr int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    int fd = ::open((std::filesystem::path(runtime) / file_name).c_str(), flags, 0600);
    if (fd >= 0) return fd;
  }
  auto folder = cache_lock_folder();
  if (!folder) return std::unexpected(folder.error());
  std::filesystem::path path = *folder / file_name;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return std::unexpected(Failure{Cause::lock_file, path_text(path) + ": " + os_error_text(errno)});
  return fd;
}

std::expected<CreationLock, Failure> take_creation_lock(Clock::time_point deadline) {
  auto fd = open_lock_file();
  if (!fd) return std::unexpected(fd.error());
  CreationLock lock(*fd);
  // Polled rather than blocking, so that the wait keeps to the time bound.
  while (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(Failure{Cause::lock_file, os_error_text(errno)});
    if (Clock::now() >= deadline) return std::unexpected(Failure{Cause::timeout, {}});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lock;
}

// ---------------------------------------------------------------------------
// Finding or making the key.

std::expected<Key, Failure> sealing_key(Operation& op) {
  auto service = op.service();
  if (!service) return std::unexpected(service.error());
  auto found = op.find_keys(service->get(), true);
  if (!found) return std::unexpected(found.error());
  if (!found->keys.empty()) return found->keys.front();
  // The key exists but cannot be read: never make another one, since every
  // token sealed under the first would be lost with it.
  if (found->locked > 0) return std::unexpected(Failure{Cause::locked, {}});

  // First use: one process at a time, and look again once it is our turn, as
  // another process may just have made the key.
  auto lock = take_creation_lock(op.deadline());
  if (!lock) return std::unexpected(lock.error());
  found = op.find_keys(service->get(), true);
  if (!found) return std::unexpected(found.error());
  if (!found->keys.empty()) return found->keys.front();
  if (found->locked > 0) return std::unexpected(Failure{Cause::locked, {}});

  auto collection = op.default_collection(service->get());
  if (!collection) return std::unexpected(collection.error());
  if (!*collection) return std::unexpected(Failure{Cause::no_default, {}});
  // Storing into a locked collection would ask for the password in a prompt
  // that waits for a person; refuse instead.
  if (secret_collection_get_locked(collection->get())) return std::unexpected(Failure{Cause::locked, {}});

  Key key;
  crypto_aead_xchacha20poly1305_ietf_keygen(key.bytes.data());
  auto created = op.create_key(collection->get(), key);
  if (!created) return std::unexpected(created.error());
  return key;
}

std::string seal_with(const Key& key, std::string_view plain) {
  std::vector<unsigned char> sealed(kNonceBytes + plain.size() + kTagBytes);
  randombytes_buf(sealed.data(), kNonceBytes);
  unsigned long long sealed_length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data() + kNonceBytes, &sealed_length, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(kAssociatedData.data()), kAssociatedData.size(), nullptr, sealed.data(),
      key.bytes.data());
  std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return std::string(kSealedPrefix) + text;
}

std::optional<std::string> open_with(const Key& key, const std::vector<unsigned char>& sealed) {
  std::string plain(sealed.size() - kNonceBytes - kTagBytes, '\0');
  unsigned long long plain_length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &plain_length, nullptr, sealed.data() + kNonceBytes,
          sealed.size() - kNonceBytes, reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
          kAssociatedData.size(), sealed.data(), key.bytes.data()) != 0)
    return std::nullopt;
  plain.resize(plain_length);
  return plain;
}

// The bytes of a value in the sealed form, or nullopt for anything else.
std::optional<std::vector<unsigned char>> decode_sealed(std::string_view stored) {
  if (!stored.starts_with(kSealedPrefix)) return std::nullopt;
  std::string_view text = stored.substr(kSealedPrefix.size());
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length < kNonceBytes + kTagBytes)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

}  // namespace

std::expected<std::string, std::string> seal_secret(std::string_view plain) {
  if (sodium_init() < 0) return std::unexpected(sentence({Cause::crypto, {}}));
  Operation op;
  auto key = sealing_key(op);
  if (!key) {
    forget_service_after(key.error());
    return std::unexpected(sentence(key.error()));
  }
  return seal_with(*key, plain);
}

std::optional<std::string> unseal_secret(std::string_view stored) {
  auto sealed = decode_sealed(stored);
  if (!sealed) return std::nullopt;  // not ours: no need to ask the keyring
  if (sodium_init() < 0) return std::nullopt;
  Operation op;
  auto service = op.service();
  if (!service) {
    forget_service_after(service.error());
    return std::nullopt;
  }
  auto found = op.find_keys(service->get(), true);
  if (!found) {
    forget_service_after(found.error());
    return std::nullopt;
  }
  for (const Key& key : found->keys) {
    if (auto plain = open_with(key, *sealed)) return plain;
  }
  return std::nullopt;
}

namespace secret_store_testing {

std::expected<std::size_t, std::string> count_keys() {
  Operation op;
  auto service = op.service();
  if (!service) return std::unexpected(sentence(service.error()));
  auto found = op.find_keys(service->get(), false);
  if (!found) return std::unexpected(sentence(found.error()));
  return g_list_length(found->items.items);
}

std::expected<void, std::string> delete_keys() {
  Operation op;
  auto service = op.service();
  if (!service) return std::unexpected(sentence(service.error()));
  auto found = op.find_keys(service->get(), false);
  if (!found) return std::unexpected(sentence(found.error()));
  for (GList* node = found->items.items; node; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) continue;
    if (auto deleted = op.delete_item(item); !deleted) return std::unexpected(sentence(deleted.error()));
  }
  return {};
}

}  // namespace secret_store_testing

}  // namespace kestrova::platform
