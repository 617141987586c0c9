#pragma once
// OpenDocument packages, document creation and outbox messages.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "records.hpp"

namespace kestrova {

namespace fs = std::filesystem;

std::string escape_xml_text(std::string_view text);
// The MS-DOS date (high 16 bits) and time (low 16 bits) of a UTC clock
// reading, seconds rounded down to even; 1980-01-01 00:00:00 outside 1980-2107.
std::uint32_t dos_date_time(std::chrono::system_clock::time_point when);
std::expected<void, std::string> write_odf_package(const fs::path& path, std::string_view kind,
                                                   std::string_view title);

struct CanonicalKind {
  std::string kind;       // "document", "spreadsheet" or "presentation"
  std::string extension;  // "odt", "ods" or "odp"
};
CanonicalKind canonical_document_kind(std::string_view kind);

std::string sanitize_file_stem(std::string_view text, std::string_view fallback);
fs::path unique_file_path(const fs::path& folder, std::string_view stem, std::string_view extension);

// The free-name search of unique_file_path, starting at a given number: 1 is
// the plain name "stem.ext", n >= 2 the name "stem n.ext". Used to move on to
// the next number when a name is taken between the test and the creation.
struct FreeFilePath {
  fs::path path;
  std::uint64_t number = 1;
};
FreeFilePath next_free_file_path(const fs::path& folder, std::string_view stem, std::string_view extension,
                                 std::uint64_t first_number);

// The message-file text: headers, an empty line, the body byte for byte.
std::string message_file_text(std::string_view to, std::string_view subject, std::string_view state,
                              std::string_view body);

std::expected<DocumentSummary, std::string> create_office_document(std::string_view kind,
                                                                   std::string_view title);
std::expected<SyncJob, std::string> queue_outbox_message(std::string_view to, std::string_view subject,
                                                         std::string_view body);

}  // namespace kestrova
