/*
 * Supplies the filesystem and text helpers used by the workspace: OS error texts, UTF-8 checks and
 * lossy conversion, whole-file reads, and crash-safe writes. A TempFile is created in the target's
 * folder, written, flushed, and then either linked to a name that must not yet exist or renamed
 * over an existing file. It uses an unnamed O_TMPFILE file where the kernel allows and a hidden
 * ".kestrova-<pid>-<random>.tmp" file otherwise. A TempFile that is never placed removes its named
 * file on destruction. remove_orphaned_temp_files later deletes named leftovers whose writing
 * process no longer exists.
 */
#include "platform/fs.hpp"

#include <fcntl.h>
#include <linux/falloc.h>
#include <dirent.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

namespace kestrova::platform {

// The system's message followed by " (os error N)", the form used in every reported I/O error
// here.
std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& error) { return os_error_text(error.value()); }

std::uint64_t unix_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before the epoch yields 0 rather than wrapping the unsigned result.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not valid.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint32_t min;
  // The lead byte fixes the length and the smallest code point allowed for it, so overlong forms
  // are rejected. For example, C0 80 decodes to 0, below 0x80, and returns 0.
  if ((lead & 0xE0) == 0xC0) length = 2, min = 0x80;
  else if ((lead & 0xF0) == 0xE0) length = 3, min = 0x800;
  else if ((lead & 0xF8) == 0xF0) length = 4, min = 0x10000;
  else return 0;
  if (i + length > text.size()) return 0;
  // The mask keeps the lead byte's payload bits. For "é" = C3 A9: 0xC3 & 0x1F = 0x03, then (0x03
  // << 6) | 0x29 = 0xE9, which is at least 0x80, so the length is 2.
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Surrogate values and anything above 0x10FFFF are rejected even when correctly encoded.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_sequence(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

std::string lossy_utf8(std::string_view raw) {
  // Valid input is returned unchanged without a byte-by-byte rebuild.
  if (is_valid_utf8(raw)) return std::string(raw);
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t n = utf8_sequence(raw, i);
    if (n == 0) {
      // Each byte that starts no valid sequence becomes these three bytes. Scanning resumes at the
      // very next byte, so one bad byte costs exactly one substitution.
      text += "\xEF\xBF\xBD";
      ++i;
    } else {
      text.append(raw, i, n);
      i += n;
    }
  }
  return text;
}

// Unlike path_text, a name that is not valid UTF-8 is refused rather than converted.
std::optional<std::string> file_name_text(const fs::path& path) {
  std::string name = path.filename().native();
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

// True when stat succeeds on the path, following symlinks.
bool attributes_readable(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  return read_file_at(AT_FDCWD, path.c_str());
}

// AT_FDCWD makes name relative to the current directory. Reads in 64 KiB chunks until end of file,
// retrying reads interrupted by a signal, and closes the descriptor on every path.
std::expected<std::string, std::string> read_file_at(int folder_fd, const char* name) {
  int fd = ::openat(folder_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return std::unexpected(os_error_text(error));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::expected<void, std::string> reserve_space(int fd, std::uint64_t bytes) {
  // FALLOC_FL_KEEP_SIZE reserves blocks without changing the file's reported length.
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) return {};
  // Only a lack of room is worth reporting now; a file (or device) that cannot
  // reserve space is simply written.
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return std::unexpected(os_error_text(errno));
  return {};
}

// Syncing the folder makes a new or renamed entry durable. Failures are silently ignored.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

namespace {

std::string random_suffix() {
  unsigned char bytes[8];
  // If getrandom does not fill all 8 bytes, the steady clock's tick count fills them instead.
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(bytes, &now, sizeof bytes);
  }
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// ".kestrova-<pid>-<random>.tmp": the writer's process id lets a later
// command tell a file whose writer died from one being written right now.
fs::path named_temp_path(const fs::path& folder) {
  return folder / (".kestrova-" + std::to_string(::getpid()) + "-" + random_suffix() + ".tmp");
}

}  // namespace

std::expected<TempFile, std::string> TempFile::create_beside(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // O_TMPFILE creates a file with no name in the folder. It disappears on close unless linked, so
  // a crash leaves nothing behind.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // Respect the user's umask as an ordinary create would.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    // The /proc/self/fd path is what linkat later uses to give the unnamed file a name.
    return TempFile(folder, fs::path("/proc/self/fd") / std::to_string(fd), fd, false);
  }
  // Only these errors mean unnamed files are unavailable here and fall back to named files. Any
  // other error is reported.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(os_error_text(errno));
  // O_EXCL makes a name collision fail with EEXIST. After 16 collisions in a row, that error is
  // reported.
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path path = named_temp_path(folder);
    fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile(folder, path, fd, true);
    if (errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  return std::unexpected(os_error_text(EEXIST));
}

// The moved-from object is marked placed with no descriptor, so its destructor neither closes nor
// unlinks anything.
TempFile::TempFile(TempFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      path_(std::move(other.path_)),
      fd_(other.fd_),
      named_(other.named_),
      placed_(other.placed_) {
  other.fd_ = -1;
  other.placed_ = true;
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  // Only a named file needs unlinking. An unnamed one is released by the close above.
  if (!placed_ && named_) ::unlink(path_.c_str());
}

// Loops because write may accept fewer bytes than offered. Calls interrupted by a signal are
// retried.
std::expected<void, std::string> TempFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Must succeed before placing, so the target name never refers to content still only in memory.
std::expected<void, std::string> TempFile::flush() {
  if (::fsync(fd_) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

// Returns 0 or the errno. link fails with EEXIST when target exists, which is what makes exclusive
// placement work. The unnamed case links the /proc/self/fd entry, following that link to the open
// file.
int TempFile::link_to(const fs::path& target) const {
  int rc = named_ ? ::link(path_.c_str(), target.c_str())
                  : ::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
  return rc == 0 ? 0 : errno;
}

std::expected<TempFile::Placed, std::string> TempFile::place_exclusively(const fs::path& target) {
  if (int error = link_to(target); error != 0) {
    // On taken, the file stays unplaced, so its destructor removes the temporary.
    if (error == EEXIST) return Placed::taken;
    return std::unexpected(os_error_text(error));
  }
  // Once the target holds a link, the temporary name is removed.
  if (named_) ::unlink(path_.c_str());
  placed_ = true;
  sync_folder(folder_);
  return Placed::placed;
}

std::expected<void, std::string> TempFile::place_replacing(const fs::path& target) {
  fs::path staged = path_;
  // rename needs a source name. Recording the staged name in path_ and named_ lets the destructor
  // unlink it if rename fails.
  if (!named_) {
    // Give the unnamed file a hidden name first; rename then replaces atomically.
    staged = named_temp_path(folder_);
    if (int error = link_to(staged); error != 0) return std::unexpected(os_error_text(error));
    named_ = true;
    path_ = staged;
  }
  // rename replaces an existing target in one step, so readers see the old content or the new,
  // never a mix.
  if (::rename(staged.c_str(), target.c_str()) != 0) return std::unexpected(os_error_text(errno));
  placed_ = true;
  sync_folder(folder_);
  return {};
}

void remove_orphaned_temp_files(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string_view lead = ".kestrova-", tail = ".tmp";
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    // The name must have room for a pid between the lead and tail. For example,
    // ".kestrova-1234-00ff00ff00ff00ff.tmp" gives rest "1234-…" and owner 1234.
    if (name.size() <= lead.size() + tail.size() || !name.starts_with(lead) || !name.ends_with(tail)) continue;
    std::string_view rest = name.substr(lead.size());
    auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0) continue;
    pid_t owner = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, owner);
    // Skips names whose pid part is not a whole positive number, and skips files from this
    // process.
    if (error != std::errc() || end != rest.data() + dash || owner <= 0 || owner == ::getpid()) continue;
    // Signal 0 only checks for the process. Only ESRCH, meaning no such process, allows deletion.
    // EPERM means the process exists.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // its writer may still be at work
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// The order is create, write, fsync, then rename and sync the folder. On a failure at any step,
// the returned TempFile's destructor removes the temporary and the old file stays intact.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
  auto temp = TempFile::create_beside(path);
  if (!temp) return std::unexpected(temp.error());
  if (auto written = temp->write_all(bytes); !written) return written;
  if (auto flushed = temp->flush(); !flushed) return flushed;
  return temp->place_replacing(path);
}

}  // namespace kestrova::platform
