#pragma once
// OpenDocument packages, document creation and outbox messages.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "records.hpp"

namespace kestrova {

namespace fs = std::filesystem;

std::string escape_xml_text(std::string_view text);
std::expected<void, std::string> write_odf_package(const fs::path& path, std::string_view kind,
                                                   std::string_view title);

struct CanonicalKind {
  std::string kind;       // "document", "spreadsheet" or "presentation"
  std::string extension;  // "odt", "ods" or "odp"
};
CanonicalKind canonical_document_kind(std::string_view kind);

std::string sanitize_file_stem(std::string_view text, std::string_view fallback);
fs::path unique_file_path(const fs::path& folder, std::string_view stem, std::string_view extension);

// The message-file text: headers, an empty line, the body byte for byte.
std::string message_file_text(std::string_view to, std::string_view subject, std::string_view state,
                              std::string_view body);

std::expected<DocumentSummary, std::string> create_office_document(std::string_view kind,
                                                                   std::string_view title);
std::expected<SyncJob, std::string> queue_outbox_message(std::string_view to, std::string_view subject,
                                                         std::string_view body);

}  // namespace kestrova
