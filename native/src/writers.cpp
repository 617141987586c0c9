// OpenDocument packages, document creation and outbox messages.
#include "writers.hpp"

#include <minizip/zip.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/fs.hpp"
#include "workspace_store.hpp"

namespace kestrova {

namespace {

// ---------------------------------------------------------------------------
// Package templates. Lines end in LF; no text ends in a line end.

constexpr std::string_view content_head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content\n"
    "  xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
    "  xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"\n"
    "  xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"\n"
    "  xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\"\n"
    "  office:version=\"1.3\">\n"
    "  <office:body>";
// content_head stops inside office:body, so a body template's head, the escaped title and its tail
// go between it and this tail.
constexpr std::string_view content_tail =
    "</office:body>\n"
    "</office:document-content>";

// The escaped title is placed between head and tail.
struct BodyTemplate {
  std::string_view head;
  std::string_view tail;
};

// The title becomes a level-1 heading, followed by a fixed paragraph.
constexpr BodyTemplate text_body{
    "<office:text><text:h text:outline-level=\"1\">",
    "</text:h><text:p>Created in Kestrova Offline Workspace.</text:p></office:text>"};
// The title is the string value of the first cell in the first row of Sheet1.
constexpr BodyTemplate spreadsheet_body{
    "<office:spreadsheet><table:table table:name=\"Sheet1\"><table:table-row>"
    "<table:table-cell office:value-type=\"string\"><text:p>",
    "</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>"};
// The title is the text of one frame on the only page.
constexpr BodyTemplate presentation_body{
    "<office:presentation><draw:page draw:name=\"Slide 1\"><draw:frame draw:name=\"Title\">"
    "<draw:text-box><text:p>",
    "</text:p></draw:text-box></draw:frame></draw:page></office:presentation>"};

// An empty styles element, kept only so the manifest's styles.xml entry exists.
constexpr std::string_view styles_text =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" office:version=\"1.3\"/>";

// manifest_head stops inside the root entry's media-type attribute value; the package's media type
// goes between it and manifest_tail.
constexpr std::string_view manifest_head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.3\">\n"
    "  <manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"";
constexpr std::string_view manifest_tail =
    "\"/>\n"
    "  <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
    "  <manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>\n"
    "</manifest:manifest>";

struct PackageKind {
  std::string_view media_type;
  const BodyTemplate* body;
};

// Any kind other than presentation or spreadsheet, unknown text included, gets a text document.
PackageKind package_kind(std::string_view kind) {
  if (kind == "presentation") return {"application/vnd.oasis.opendocument.presentation", &presentation_body};
  if (kind == "spreadsheet") return {"application/vnd.oasis.opendocument.spreadsheet", &spreadsheet_body};
  return {"application/vnd.oasis.opendocument.text", &text_body};
}

// ---------------------------------------------------------------------------
// ZIP container.
//
// minizip (zlib's contrib, Debian's libminizip) writes the container: it
// deflates with zlib, writes the local header with zero CRC and sizes, and
// seeks back to fill them in when an entry is closed, so no data descriptors
// follow the entries. With zip64 = 0, no extra fields passed, flagBase 0 and
// no comments it writes exactly the archive layout the office formats need;
// the version-made-by and external attributes are passed in explicitly.
// The stream underneath is a stdio FILE that this file opens itself, so that
// creating the file and writing entry bytes can report the system's error.

constexpr int zip_level = 6;
// Host byte 3 tells readers that the high 16 bits of the external attributes hold Unix mode bits.
constexpr unsigned long version_made_by = (3UL << 8) | 20;  // Unix, ZIP 2.0
// 0x81A4 is octal 100644: the regular-file type bits plus mode 644.
constexpr unsigned long file_attributes = 0x81A4UL << 16;   // regular file, rw-r--r--
// Directory, rwxr-xr-x, plus the MS-DOS directory attribute.
constexpr unsigned long directory_attributes = (0x41EDUL << 16) | 0x10UL;

// One Sink serves every callback through minizip's opaque pointer; last_error keeps the system
// errno that minizip reduces to ZIP_ERRNO.
struct Sink {
  std::FILE* file = nullptr;
  int last_error = 0;  // errno of the last failed write or seek
};

// Ignores the name and hands back the opaque Sink, so the stream that minizip passes to the other
// callbacks is the Sink itself.
voidpf ZCALLBACK sink_open(voidpf opaque, const void*, int) { return opaque; }
// Nothing is served back: every read yields zero bytes.
uLong ZCALLBACK sink_read(voidpf, voidpf, void*, uLong) { return 0; }
// errno is cleared first so that a short write that sets no errno is recorded as EIO. The returned
// count is what minizip compares with size.
uLong ZCALLBACK sink_write(voidpf, voidpf stream, const void* buffer, uLong size) {
  auto* sink = static_cast<Sink*>(stream);
  errno = 0;
  std::size_t written = std::fwrite(buffer, 1, size, sink->file);
  if (written != size) sink->last_error = errno ? errno : EIO;
  return static_cast<uLong>(written);
}
// A failed ftello records errno and returns all bits set, minizip's failure value for tell.
ZPOS64_T ZCALLBACK sink_tell(voidpf, voidpf stream) {
  auto* sink = static_cast<Sink*>(stream);
  off_t position = ftello(sink->file);
  if (position < 0) {
    sink->last_error = errno;
    return static_cast<ZPOS64_T>(-1);
  }
  return static_cast<ZPOS64_T>(position);
}
// Maps minizip's origins to stdio; any origin other than CUR or END is treated as SET.
long ZCALLBACK sink_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* sink = static_cast<Sink*>(stream);
  int whence = origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END : SEEK_SET;
  if (fseeko(sink->file, static_cast<off_t>(offset), whence) != 0) {
    sink->last_error = errno;
    return -1;
  }
  return 0;
}
// The package writer closes the file itself, so that a failed close is reported.
int ZCALLBACK sink_close(voidpf, voidpf) { return 0; }
// Reports the stdio error flag of the Sink's file.
int ZCALLBACK sink_error(voidpf, voidpf stream) { return std::ferror(static_cast<Sink*>(stream)->file); }

// ZIP_ERRNO reaches this text only when the Sink recorded no errno.
std::string archive_error_text(int code) {
  switch (code) {
    case ZIP_ERRNO: return "i/o error";
    case ZIP_PARAMERROR: return "invalid ZIP entry parameters";
    case ZIP_BADZIPFILE: return "invalid ZIP archive";
    case Z_MEM_ERROR: return "out of memory while compressing";
    default: return "ZIP writer failure (code " + std::to_string(code) + ")";
  }
}

// Owns one minizip handle over a Sink whose FILE the caller opens and closes. Entries are added
// one at a time, each opened by start and closed by finish_entry. finish writes the central
// directory and clears the handle; if finish is never reached, the destructor closes whatever was
// written.
class PackageArchive {
 public:
  PackageArchive(Sink& sink) : sink_(sink) {
    zlib_filefunc64_def functions{sink_open, sink_read, sink_write, sink_tell, sink_seek,
                                  sink_close, sink_error, &sink_};
    // The empty name is never opened: sink_open returns the Sink whatever the name. A null result
    // means the archive could not be started.
    zip_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
  }
  ~PackageArchive() {
    // Best effort after a failure: end the entry under way and write a
    // central directory for what was written.
    if (zip_) zipClose(zip_, nullptr);
  }
  PackageArchive(const PackageArchive&) = delete;
  PackageArchive& operator=(const PackageArchive&) = delete;

  bool opened() const { return zip_ != nullptr; }

  // Empty content makes no write call at all. last_error is reset so that only this write's errno
  // can be reported.
  std::expected<void, std::string> add_file(const char* name, unsigned long dos_time, bool deflate,
                                            std::string_view bytes) {
    if (auto started = start(name, dos_time, deflate ? Z_DEFLATED : 0, file_attributes); !started) return started;
    if (!bytes.empty()) {
      sink_.last_error = 0;
      int rc = zipWriteInFileInZip(zip_, bytes.data(), static_cast<unsigned>(bytes.size()));
      if (rc != ZIP_OK) {
        // The system's own error text is preferred when the Sink recorded an errno.
        if (rc == ZIP_ERRNO && sink_.last_error != 0) return std::unexpected(platform::os_error_text(sink_.last_error));
        return std::unexpected(archive_error_text(rc));
      }
    }
    return finish_entry();
  }

  // A stored, zero-length entry with directory attributes; the name passed in ends in a slash.
  std::expected<void, std::string> add_directory(const char* name, unsigned long dos_time) {
    if (auto started = start(name, dos_time, 0, directory_attributes); !started) return started;
    return finish_entry();
  }

  // zip_ is cleared even when closing fails, so the destructor never closes the handle a second
  // time.
  std::expected<void, std::string> finish() {
    int rc = zipClose(zip_, nullptr);
    zip_ = nullptr;
    if (rc != ZIP_OK) return std::unexpected(archive_error_text(rc));
    return {};
  }

 private:
  std::expected<void, std::string> start(const char* name, unsigned long dos_time, int method,
                                         unsigned long attributes) {
    zip_fileinfo info{};
    info.dosDate = dos_time;
    info.internal_fa = 0;
    info.external_fa = attributes;
    // Method 0 stores with level 0. Deflated entries use level 6 with negative window bits, which
    // gives raw deflate data without a zlib header, as ZIP entries hold.
    int rc = zipOpenNewFileInZip4_64(zip_, name, &info, nullptr, 0, nullptr, 0, nullptr, method,
                                     method == 0 ? 0 : zip_level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                     Z_DEFAULT_STRATEGY, nullptr, 0, version_made_by, 0, 0);
    if (rc != ZIP_OK) return std::unexpected(archive_error_text(rc));
    return {};
  }
  // Closing the entry is when minizip seeks back and fills in the CRC and sizes.
  std::expected<void, std::string> finish_entry() {
    int rc = zipCloseFileInZip(zip_);
    if (rc != ZIP_OK) return std::unexpected(archive_error_text(rc));
    return {};
  }

  Sink& sink_;
  zipFile zip_ = nullptr;
};

// ---------------------------------------------------------------------------
// UTF-8 and Unicode white space.
//
// Decoded by hand: only a handful of code points matter here (White_Space and
// line breaks), and a byte that is not part of a valid sequence must count as
// one character of its own, which no standard facility offers.

struct Decoded {
  char32_t code_point;  // kInvalid for a byte outside any valid sequence
  std::size_t length;
};
// Above 0x10FFFF, so it can never collide with a real code point.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Requires i < text.size(). Example: C3 A9 gives value 0x03, then (0x03 << 6) | 0x29 = 0xE9 with
// length 2. Any failure consumes one byte only, so decoding restarts at the next byte.
Decoded decode_at(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {kInvalid, 1};
  }
  // A sequence cut off by the end of the text is one invalid byte.
  if (i + length > text.size()) return {kInvalid, 1};
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) return {kInvalid, 1};
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms (E0 80 80 decodes to 0, below 0x800), UTF-16 surrogates and values past
  // 0x10FFFF are all rejected.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {kInvalid, 1};
  return {value, length};
}

// Unicode White_Space: tab through CR, space, NEL, no-break space and the other space separators,
// plus the line and paragraph separators.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// LF, VT, FF, CR, NEL, and the line and paragraph separators.
bool is_line_break(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Removes Unicode White_Space from both ends.
std::string_view trim_white_space(std::string_view text) {
  // Leading white space is skipped one decoded character at a time; an invalid byte stops the skip
  // and is kept.
  std::size_t begin = 0;
  while (begin < text.size()) {
    Decoded d = decode_at(text, begin);
    if (d.code_point == kInvalid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  // end marks the end of the last character that is not white space. Starting it at begin makes an
  // all-white-space text trim to empty. Example: " a" followed by a no-break space gives begin 1
  // and end 2, which is "a".
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    Decoded d = decode_at(text, i);
    i += d.length;
    if (d.code_point == kInvalid || !is_white_space(d.code_point)) end = i;
  }
  return text.substr(begin, end - begin);
}

// A header value: trimmed, with each line break (CR LF counting as one) turned
// into a blank, so that no text can start a header line of its own.
std::string header_value(std::string_view text) {
  // Trimming first keeps a leading or trailing line break from becoming a blank.
  std::string_view trimmed = trim_white_space(text);
  std::string value;
  value.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    Decoded d = decode_at(trimmed, i);
    if (d.code_point != kInvalid && is_line_break(d.code_point)) {
      value.push_back(' ');
      // For CR LF, the extra ++i plus CR's length of 1 moves past both bytes, so "a\r\nb" becomes
      // "a b"; a lone CR or LF also becomes one blank.
      if (d.code_point == U'\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') ++i;
    } else {
      value.append(trimmed.substr(i, d.length));
    }
    i += d.length;
  }
  return value;
}

// ---------------------------------------------------------------------------
// New files named from user text.

// Writes a new file under the first free numbered name: the content goes to a
// temporary file in the folder, which is flushed and then moved to the name
// only if nothing stands there, taking the next number otherwise. Nothing is
// replaced, and a file under the chosen name is always complete.
template <typename Fill>
std::expected<fs::path, std::string> write_new_file(const fs::path& folder, std::string_view stem,
                                                    std::string_view extension, Fill&& fill) {
  // The first free name is only a guess: another writer may take it before placing, which the loop
  // below handles.
  FreeFilePath candidate = next_free_file_path(folder, stem, extension, 1);
  auto temp = platform::TempFile::create_beside(candidate.path);
  if (!temp) return std::unexpected(temp.error());
  if (auto filled = fill(*temp); !filled) return std::unexpected(filled.error());
  if (auto flushed = temp->flush(); !flushed) return std::unexpected(flushed.error());
  for (;;) {
    auto placed = temp->place_exclusively(candidate.path);
    if (!placed) return std::unexpected(placed.error());
    if (*placed == platform::TempFile::Placed::placed) return candidate.path;
    // Numbering goes on from the number just lost, so a taken "Plan.odt" leads to "Plan 2.odt" and
    // then onward.
    candidate = next_free_file_path(folder, stem, extension, candidate.number + 1);
  }
}

constexpr std::string_view upload_detail = "Created offline and waiting for Kestrova Files sync.";
constexpr std::string_view send_detail = "Queued in the offline outbox for Stalwart JMAP/SMTP delivery.";

}  // namespace

// ---------------------------------------------------------------------------

std::string escape_xml_text(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // One pass gives the same result as replacing &, <, >, " and ' in turn,
  // since the first replacement is "&" and no entity holds another's character.
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::expected<void, std::string> write_odf_package(const fs::path& path, std::string_view kind,
                                                   std::string_view title) {
  // The two stamps are taken separately: mimetype and META-INF/ carry the first, the deflated
  // entries the second.
  auto stored_time = dos_date_time(std::chrono::system_clock::now());
  auto deflated_time = dos_date_time(std::chrono::system_clock::now());
  PackageKind package = package_kind(kind);

  // The title is escaped for XML text before it is put in the body.
  std::string escaped = escape_xml_text(title);
  std::string content;
  content.reserve(content_head.size() + package.body->head.size() + escaped.size() +
                  package.body->tail.size() + content_tail.size());
  content.append(content_head).append(package.body->head).append(escaped);
  content.append(package.body->tail).append(content_tail);

  std::string manifest;
  manifest.append(manifest_head).append(package.media_type).append(manifest_tail);

  Sink sink;
  // The path is the temporary file's, so an existing file is truncated by "wb".
  sink.file = std::fopen(path.c_str(), "wb");
  if (!sink.file) return std::unexpected(platform::os_error_text(errno));
  // Room for the whole package (stored sizes bound the deflated ones; headers
  // and the central directory take well under 1 KiB), so that a full disk is
  // reported as such when the file is created.
  std::uint64_t room = package.media_type.size() + content.size() + styles_text.size() + manifest.size() + 1024;
  if (auto reserved = platform::reserve_space(fileno(sink.file), room); !reserved) {
    std::fclose(sink.file);
    return std::unexpected(reserved.error());
  }

  // The archive lives inside the lambda, so its destructor, which may still write through the
  // Sink, runs before the file is closed.
  auto written = [&]() -> std::expected<void, std::string> {
    PackageArchive archive(sink);
    if (!archive.opened()) return std::unexpected(std::string("i/o error"));
    // mimetype goes first and stored, as OpenDocument requires of packages.
    if (auto r = archive.add_file("mimetype", stored_time, false, package.media_type); !r) return r;
    if (auto r = archive.add_file("content.xml", deflated_time, true, content); !r) return r;
    if (auto r = archive.add_file("styles.xml", deflated_time, true, styles_text); !r) return r;
    if (auto r = archive.add_directory("META-INF/", stored_time); !r) return r;
    if (auto r = archive.add_file("META-INF/manifest.xml", deflated_time, true, manifest); !r) return r;
    return archive.finish();
  }();

  // An earlier write error takes precedence; a failed close is reported only when everything else
  // succeeded.
  if (std::fclose(sink.file) != 0 && written) return std::unexpected(platform::os_error_text(errno));
  return written;
}

// Packs the local-free calendar fields into MS-DOS form: date in the high half as year-1980 (7
// bits), month and day; time in the low half as hours, minutes and seconds/2. Example: 13:45:31
// gives (13 << 11) | (45 << 5) | 15, so odd seconds round down.
std::uint32_t dos_date_time(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto seconds_now = floor<seconds>(now);
  auto day = floor<days>(seconds_now);
  year_month_day date{day};
  hh_mm_ss<seconds> clock{seconds_now - day};
  int year = static_cast<int>(date.year());
  // Seven bits hold years 1980 to 2107. Outside that range the result is year 0, month 1, day 1,
  // midnight: bits 21 and 16.
  if (year < 1980 || year > 2107) return (1U << 21) | (1U << 16);
  std::uint32_t dos_date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                           (static_cast<unsigned>(date.month()) << 5) | static_cast<unsigned>(date.day());
  std::uint32_t dos_time = (static_cast<std::uint32_t>(clock.hours().count()) << 11) |
                           (static_cast<std::uint32_t>(clock.minutes().count()) << 5) |
                           (static_cast<std::uint32_t>(clock.seconds().count()) / 2);
  return (dos_date << 16) | dos_time;
}

// Trims Unicode white space and lowercases only ASCII letters, so " Sheet " maps to
// spreadsheet/ods. Anything unrecognized, empty text included, becomes document/odt.
CanonicalKind canonical_document_kind(std::string_view kind) {
  std::string key(trim_white_space(kind));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (key == "spreadsheet" || key == "sheet" || key == "ods") return {"spreadsheet", "ods"};
  if (key == "presentation" || key == "slide" || key == "odp") return {"presentation", "odp"};
  return {"document", "odt"};
}

// Each decoded character that is not kept, whether a multi-byte one or an invalid byte, becomes a
// single '-'. Example: "  Q3: Plan  " trims to "Q3: Plan" and becomes "Q3- Plan".
std::string sanitize_file_stem(std::string_view text, std::string_view fallback) {
  std::string_view trimmed = trim_white_space(text);
  std::string cleaned;
  cleaned.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    Decoded d = decode_at(trimmed, i);
    i += d.length;
    char32_t c = d.code_point;
    bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                c == '-' || c == '.' || c == '_';
    cleaned.push_back(kept ? static_cast<char>(c) : '-');
  }
  std::string stem;
  stem.reserve(cleaned.size());
  for (char c : cleaned) {
    // Drops leading blanks and collapses runs of blanks into one.
    if (c == ' ' && (stem.empty() || stem.back() == ' ')) continue;
    stem.push_back(c);
  }
  if (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem.empty()) return std::string(fallback);
  // Everything in stem is ASCII, so 80 bytes are 80 characters.
  if (stem.size() > 80) stem.resize(80);
  return stem;
}

// Number 1 has no suffix, and any first_number below 2 starts there. Each taken name moves to the
// next number: with "Plan.odt" taken, "Plan 2.odt" follows. A name counts as taken when its
// attributes can be read.
FreeFilePath next_free_file_path(const fs::path& folder, std::string_view stem, std::string_view extension,
                                 std::uint64_t first_number) {
  auto name_for = [&](std::uint64_t number) {
    std::string name(stem);
    if (number > 1) name += " " + std::to_string(number);
    name += ".";
    name += extension;
    return folder / name;
  };
  std::uint64_t number = first_number < 2 ? 1 : first_number;
  fs::path candidate = name_for(number);
  while (platform::attributes_readable(candidate)) {
    number = number < 2 ? 2 : number + 1;
    candidate = name_for(number);
  }
  return {candidate, number};
}

fs::path unique_file_path(const fs::path& folder, std::string_view stem, std::string_view extension) {
  return next_free_file_path(folder, stem, extension, 1).path;
}

// To and subject go through header_value; state and body are written as given. Lines end in LF,
// and a blank line separates the headers from the body.
std::string message_file_text(std::string_view to, std::string_view subject, std::string_view state,
                              std::string_view body) {
  std::string text;
  text.reserve(to.size() + subject.size() + body.size() + 64);
  text += "To: ";
  text += header_value(to);
  text += "\nSubject: ";
  text += header_value(subject);
  text += "\nX-Kestrova-Offline: ";
  text += state;
  text += "\n\n";
  text += body;
  return text;
}

// The workspace is opened, the kind is canonicalized and the title turned into a file stem. The
// package is written through a temporary file placed under a free name, an upload job is queued
// under that final name, and the summary is read back from the file. A failure to queue returns an
// error after the document has already been placed.
std::expected<DocumentSummary, std::string> create_office_document(std::string_view kind,
                                                                   std::string_view title) {
  auto root = open_workspace();
  if (!root) return std::unexpected(root.error());
  CanonicalKind canonical = canonical_document_kind(kind);
  std::string stem = sanitize_file_stem(title, "Untitled");
  auto path = write_new_file(*root / "Documents", stem, canonical.extension, [&](platform::TempFile& temp) {
    // The package's visible title is the sanitized stem, not the raw title.
    return write_odf_package(temp.path(), canonical.kind, stem);
  });
  if (!path) return std::unexpected(path.error());
  std::string file_name = platform::file_name_text(*path).value_or("Untitled");
  if (auto queued = queue_sync_job(*root, "file_upload", "Upload " + file_name, upload_detail); !queued) {
    return std::unexpected(queued.error());
  }
  return document_summary(*path);
}

// The message is written to the Outbox under a free name and a mail_send job is queued. The
// SyncJob returned is built here, and its created_at comes from a second clock read.
std::expected<SyncJob, std::string> queue_outbox_message(std::string_view to, std::string_view subject,
                                                         std::string_view body) {
  auto root = open_workspace();
  if (!root) return std::unexpected(root.error());
  std::string id = "mail-" + std::to_string(platform::unix_now());
  std::string stem = sanitize_file_stem(subject, "Untitled message");
  std::string text = message_file_text(to, subject, "queued", body);
  auto path = write_new_file(*root / "Mail" / "Outbox", stem, "eml",
                             [&](platform::TempFile& temp) { return temp.write_all(text); });
  if (!path) return std::unexpected(path.error());
  // The job title uses the sanitized stem, so it matches the file name rather than the raw
  // subject.
  std::string title = "Send " + stem;
  if (auto queued = queue_sync_job(*root, "mail_send", title, send_detail); !queued) {
    return std::unexpected(queued.error());
  }
  return SyncJob{std::move(id), "mail_send", std::move(title), std::string(send_detail), platform::unix_now(),
                 "queued"};
}

}  // namespace kestrova
