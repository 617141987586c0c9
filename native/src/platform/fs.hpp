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
std::string lossy_utf8(std::string_view bytes);
// The last component as text, or nullopt when it is not valid UTF-8.
std::optional<std::string> file_name_text(const fs::path& path);
bool is_valid_utf8(std::string_view text);

// True when the attributes of path can be read (following links).
bool attributes_readable(const fs::path& path);

std::expected<std::string, std::string> read_file(const fs::path& path);
// Reads a file named relative to an open folder.
std::expected<std::string, std::string> read_file_at(int folder_fd, const char* name);

// Replaces the content of path crash-safely: the bytes go to a temporary file in
// the same folder, which is flushed and renamed over path; then the folder is flushed.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes);

// A file being written in the folder of its target, which takes its final name
// only when complete. Where the file system allows, it has no name at all until
// then (O_TMPFILE), so a crash leaves nothing behind; otherwise it is a hidden
// ".*.tmp" file that no listing of the workspace takes for a document, message
// or job. Dropped on destruction unless placed.
class TempFile {
 public:
  static std::expected<TempFile, std::string> create_beside(const fs::path& target);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  // A path that opens this file (for writers that open by path). The file may
  // have no name in the folder until it is placed: then this is the
  // descriptor's /proc path.
  const fs::path& path() const { return path_; }
  int fd() const { return fd_; }
  // Writes all bytes at the current offset.
  std::expected<void, std::string> write_all(std::string_view bytes);
  // Flushes the data to disk. The descriptor stays open until the file is
  // placed or dropped.
  std::expected<void, std::string> flush();

  enum class Placed { placed, taken };
  // Gives the complete file the name target, only if nothing stands there.
  // On success the temporary name is gone; when taken, the temporary file stays
  // so the caller can try another name.
  std::expected<Placed, std::string> place_exclusively(const fs::path& target);
  // Gives the file the name target, replacing what stands there.
  std::expected<void, std::string> place_replacing(const fs::path& target);

 private:
  TempFile(fs::path folder, fs::path path, int fd, bool named)
      : folder_(std::move(folder)), path_(std::move(path)), fd_(fd), named_(named) {}
  // Gives the file a further name; 0, or the errno of the failure.
  int link_to(const fs::path& target) const;
  fs::path folder_;
  fs::path path_;
  int fd_ = -1;
  bool named_ = false;  // false: an unnamed O_TMPFILE file
  bool placed_ = false;
};

// Reserves room for a file about to be written, without changing its size, so
// that a full disk is reported when the file is created rather than midway.
// File systems that cannot reserve space are left to fail later.
std::expected<void, std::string> reserve_space(int fd, std::uint64_t bytes);

// Removes the temporary files in folder whose writing process has ended (a
// crash between naming a finished file and moving it into place).
void remove_orphaned_temp_files(const fs::path& folder);

// Flushes a folder's entries (after a rename into it).
void sync_folder(const fs::path& folder);

}  // namespace kestrova::platform
