#pragma once
// File-system and clock calls, with failures worded as "<message> (os error <code>)".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrova::platform {

namespace fs = std::filesystem;

// "<strerror text> (os error <code>)".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

// Whole seconds since 1970-01-01 UTC; 0 for a clock before 1970.
std::uint64_t unix_now();

// The path as UTF-8 text, with U+FFFD in place of bytes that are not valid UTF-8.
std::string path_text(const fs::path& path);
// The last component as text, or nullopt when it is not valid UTF-8.
std::optional<std::string> file_name_text(const fs::path& path);
bool is_valid_utf8(std::string_view text);

// True when the attributes of path can be read (following links).
bool attributes_readable(const fs::path& path);

std::expected<std::string, std::string> read_file(const fs::path& path);

// Replaces the content of path crash-safely: the bytes go to a temporary file in
// the same folder, which is flushed and renamed over path; then the folder is flushed.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes);

// A temporary file in the folder of target, named so that no listing of the
// workspace takes it for a document, message or job. Removed on destruction
// unless released.
class TempFile {
 public:
  static std::expected<TempFile, std::string> create_beside(const fs::path& target);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  const fs::path& path() const { return path_; }
  int fd() const { return fd_; }
  // Writes all bytes at the current offset.
  std::expected<void, std::string> write_all(std::string_view bytes);
  // Flushes the data to disk and closes the descriptor.
  std::expected<void, std::string> flush_and_close();

  enum class Placed { placed, taken };
  // Gives the complete file the name target, only if nothing stands there.
  // On success the temporary name is gone; when taken, the temporary file stays
  // so the caller can try another name.
  std::expected<Placed, std::string> place_exclusively(const fs::path& target);
  // Gives the file the name target, replacing what stands there.
  std::expected<void, std::string> place_replacing(const fs::path& target);

 private:
  TempFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_ = -1;
  bool released_ = false;
};

// Flushes a folder's entries (after a rename into it).
void sync_folder(const fs::path& folder);

}  // namespace kestrova::platform
