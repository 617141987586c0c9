// The rules that turn user text into file names and file content:
// sanitize_file_stem, escape_xml_text, canonical_document_kind and the
// header lines of message files.
//
// Invariants:
// - a stem is the fallback, or 1 to 80 characters from the allowed set
//   (ASCII letters, digits, blank, "-", ".", "_"), with no blank at the start,
//   no two blanks in a row and, when shorter than 80, none at the end;
//   cleaning a stem again changes nothing but a blank left at the cut;
// - escaped text holds no <, >, " or ', every & starts one of the five
//   entities, and undoing the entities gives the text back;
// - every kind maps to one of the three kinds with its extension;
// - a message file has exactly three header lines before the empty line,
//   whatever the recipient and subject hold, and the body follows unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "writers.hpp"

namespace {

bool allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '.' || c == '_';
}

void check_stem(std::string_view text, std::string_view fallback) {
  std::string stem = kestrova::sanitize_file_stem(text, fallback);
  if (stem == fallback) return;
  FUZZ_CHECK(!stem.empty() && stem.size() <= 80, "stem length out of bounds");
  for (char c : stem) FUZZ_CHECK(allowed(c), "stem holds a character outside the allowed set");
  FUZZ_CHECK(stem.front() != ' ', "stem starts with a blank");
  FUZZ_CHECK(stem.find("  ") == std::string::npos, "stem holds two blanks in a row");
  if (stem.size() < 80) FUZZ_CHECK(stem.back() != ' ', "short stem ends with a blank");
  std::string again = kestrova::sanitize_file_stem(stem, fallback);
  std::string expected = stem;
  while (!expected.empty() && expected.back() == ' ') expected.pop_back();
  FUZZ_CHECK(again == expected, "cleaning a stem again changed it");
}

std::string unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      bool matched = false;
      for (auto [entity, c] : entities) {
        if (text.substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size();
          matched = true;
          break;
        }
      }
      FUZZ_CHECK(matched, "an & that starts no entity");
      continue;
    }
    out += text[i++];
  }
  return out;
}

void check_escape(std::string_view text) {
  std::string escaped = kestrova::escape_xml_text(text);
  FUZZ_CHECK(escaped.find_first_of("<>\"'") == std::string::npos, "escaped text holds a markup character");
  FUZZ_CHECK(unescape(escaped) == text, "escaping does not reverse");
}

void check_kind(std::string_view text) {
  auto kind = kestrova::canonical_document_kind(text);
  bool known = (kind.kind == "document" && kind.extension == "odt") ||
               (kind.kind == "spreadsheet" && kind.extension == "ods") ||
               (kind.kind == "presentation" && kind.extension == "odp");
  FUZZ_CHECK(known, "a kind outside the three");
}

void check_message(std::string_view to, std::string_view subject, std::string_view body) {
  std::string message = kestrova::message_file_text(to, subject, "queued", body);
  auto end = message.find("\n\n");
  FUZZ_CHECK(end != std::string::npos, "message without an empty line after its headers");
  std::string_view headers(message.data(), end);
  FUZZ_CHECK(headers.find('\r') == std::string_view::npos, "a carriage return in the header block");
  std::size_t lines = 1;
  for (char c : headers) lines += c == '\n';
  FUZZ_CHECK(lines == 3, "the header block is not three lines");
  FUZZ_CHECK(headers.starts_with("To: "), "first header is not To");
  FUZZ_CHECK(headers.ends_with("\nX-Kestrova-Offline: queued"), "last header is not the state");
  FUZZ_CHECK(std::string_view(message).substr(end + 2) == body, "the body did not follow unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_stem(text, "Untitled");
  check_stem(text, "Untitled message");
  check_escape(text);
  check_kind(text);
  // Split at the first two NUL bytes into recipient, subject and body.
  auto first = text.find('\0');
  std::string_view to = text.substr(0, first);
  std::string_view rest = first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
  auto second = rest.find('\0');
  std::string_view subject = rest.substr(0, second);
  std::string_view body = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
  check_message(to, subject, body);
  return 0;
}
