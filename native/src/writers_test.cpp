/*
 * Checks the ODF package writer, the naming helpers and the two workspace commands by reading
 * their output back byte for byte. A strict ZIP reader walks every local header, then the central
 * directory, then the end record, and inflates stored data with zlib. The expected XML texts are
 * spelled out separately, so content, CRC and even the level-6 deflate bytes can be compared
 * exactly. Package and naming tests run in a fresh mkdtemp folder. Command tests run in a TempHome
 * workspace and inspect Documents, Mail/Outbox and SyncQueue, and the bridge tests drive the same
 * commands through run_cli.
 */
#include "writers.hpp"

#include <sys/resource.h>
#include <zlib.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json.hpp"
#include "platform/fs.hpp"
#include "testing/test_support.hpp"
#include "workspace_store.hpp"

namespace kestrova {
namespace {

using testing::read_bytes;
using testing::run_cli;
using testing::TempHome;
using testing::write_bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---------------------------------------------------------------------------
// A strict reader of the archive layout, field by field.

std::uint32_t le(const std::string& bytes, std::size_t at, int width) {
  // The bounds check comes first, so a truncated or misread archive gives a test failure and the
  // value 0. That 0 ends the signature loops of read_archive instead of letting them read past the
  // string.
  if (at + width > bytes.size()) {
    ADD_FAILURE() << "read past the end at " << at;
    return 0;
  }
  std::uint32_t value = 0;
  // Little-endian: the highest-addressed byte is shifted in first. For the bytes 50 4B 03 04 at
  // width 4 the value is 0x04034b50, the local-header signature.
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// One local file header as read from the archive. offset is where its signature starts, and the
// matching central entry must point back to it.
struct LocalEntry {
  std::size_t offset = 0;
  std::uint32_t version_needed = 0, flags = 0, method = 0, time = 0, date = 0, crc = 0;
  std::uint32_t compressed_size = 0, size = 0, extra_length = 0;
  std::string name;
  std::string raw;   // the stored bytes
  std::string data;  // the bytes after inflating
};

// One central-directory record. Its copied header fields and local_offset are compared against the
// LocalEntry at the same index.
struct CentralEntry {
  std::uint32_t made_by = 0, version_needed = 0, flags = 0, method = 0, time = 0, date = 0, crc = 0;
  std::uint32_t compressed_size = 0, size = 0, extra_length = 0, comment_length = 0, disk = 0;
  std::uint32_t internal_attributes = 0, external_attributes = 0, local_offset = 0;
  std::string name;
};

// central_offset is where the central directory was actually found. The end_ fields are what the
// end record claims, so tests can compare the two.
struct Archive {
  std::vector<LocalEntry> local;
  std::vector<CentralEntry> central;
  std::size_t central_offset = 0;
  std::uint32_t end_entries = 0, end_central_size = 0, end_central_offset = 0, end_comment_length = 0;
};

// Inflates raw deflate data, which has no zlib header or trailer (negative window bits), as ZIP
// stores it. The buffer is sized from the header's size field: if that field is too small the
// stream cannot finish and the Z_STREAM_END expectation fails. Leftover input means the stored
// compressed size covered more than one stream.
std::string inflate_raw(const std::string& compressed, std::size_t size) {
  std::string out(size, '\0');
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the deflate stream";
  // Shrinks the buffer to what was produced, so a size field larger than the real data shows up as
  // a mismatch with the expected text.
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// Recompresses an expected text with fixed parameters: level 6, raw, memLevel 8 and the default
// strategy. This lets the stored bytes be compared exactly. A package compressed with any other
// level or setting gives different bytes.
std::string deflate_raw_level6(std::string_view data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives room for the whole output, so the single Z_FINISH call completes the
  // stream.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The ZIP CRC-32. crc32(0, nullptr, 0) supplies the initial value.
std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Reads the local headers one after the other from offset 0 (so a data
// descriptor or any gap would break the chain), then the central directory,
// which must follow the last entry directly, then the end record, which must
// end the file.
Archive read_archive(const std::string& bytes) {
  Archive archive;
  std::size_t at = 0;
  // The loop stops at the first four bytes that are not a local-header signature. That position is
  // taken as the start of the central directory.
  while (le(bytes, at, 4) == 0x04034b50) {
    LocalEntry entry;
    entry.offset = at;
    entry.version_needed = le(bytes, at + 4, 2);
    entry.flags = le(bytes, at + 6, 2);
    entry.method = le(bytes, at + 8, 2);
    entry.time = le(bytes, at + 10, 2);
    entry.date = le(bytes, at + 12, 2);
    entry.crc = le(bytes, at + 14, 4);
    entry.compressed_size = le(bytes, at + 18, 4);
    entry.size = le(bytes, at + 22, 4);
    std::uint32_t name_length = le(bytes, at + 26, 2);
    entry.extra_length = le(bytes, at + 28, 2);
    entry.name = bytes.substr(at + 30, name_length);
    // Data starts after the fixed 30-byte header, the name and the extra field. Its length comes
    // from the compressed-size field of this header.
    std::size_t data_at = at + 30 + name_length + entry.extra_length;
    entry.raw = bytes.substr(data_at, entry.compressed_size);
    // Method 8 is deflate. Any other method is taken as is, so for stored entries data equals raw.
    entry.data = entry.method == 8 ? inflate_raw(entry.raw, entry.size) : entry.raw;
    at = data_at + entry.compressed_size;
    archive.local.push_back(std::move(entry));
  }
  // Recorded before the central loop, so the end record's offset and size can be checked against
  // where the directory really is.
  archive.central_offset = at;
  while (le(bytes, at, 4) == 0x02014b50) {
    CentralEntry entry;
    entry.made_by = le(bytes, at + 4, 2);
    entry.version_needed = le(bytes, at + 6, 2);
    entry.flags = le(bytes, at + 8, 2);
    entry.method = le(bytes, at + 10, 2);
    entry.time = le(bytes, at + 12, 2);
    entry.date = le(bytes, at + 14, 2);
    entry.crc = le(bytes, at + 16, 4);
    entry.compressed_size = le(bytes, at + 20, 4);
    entry.size = le(bytes, at + 24, 4);
    std::uint32_t name_length = le(bytes, at + 28, 2);
    entry.extra_length = le(bytes, at + 30, 2);
    entry.comment_length = le(bytes, at + 32, 2);
    entry.disk = le(bytes, at + 34, 2);
    entry.internal_attributes = le(bytes, at + 36, 2);
    entry.external_attributes = le(bytes, at + 38, 4);
    entry.local_offset = le(bytes, at + 42, 4);
    entry.name = bytes.substr(at + 46, name_length);
    // Advances by the fixed 46 bytes plus the name, extra field and comment, so the next signature
    // is read in place.
    at += 46 + name_length + entry.extra_length + entry.comment_length;
    archive.central.push_back(std::move(entry));
  }
  EXPECT_EQ(le(bytes, at, 4), 0x06054b50u) << "end record right after the central directory";
  // Disk numbers must be 0, and the per-disk entry count must equal the total: a single-volume
  // archive.
  EXPECT_EQ(le(bytes, at + 4, 2), 0u);
  EXPECT_EQ(le(bytes, at + 6, 2), 0u);
  EXPECT_EQ(le(bytes, at + 8, 2), le(bytes, at + 10, 2));
  archive.end_entries = le(bytes, at + 10, 2);
  archive.end_central_size = le(bytes, at + 12, 4);
  archive.end_central_offset = le(bytes, at + 16, 4);
  archive.end_comment_length = le(bytes, at + 20, 2);
  EXPECT_EQ(at + 22, bytes.size()) << "nothing after the end record";
  // The claimed directory size must equal the bytes actually walked from central_offset up to the
  // end record.
  EXPECT_EQ(archive.end_central_size, at - archive.central_offset);
  return archive;
}

// ---------------------------------------------------------------------------
// The package texts, spelled out here independently of the writer.

std::string expected_content(std::string_view body) {
  // Builds content.xml with the body placed inside office:body. The declaration and namespace
  // lines end in newlines; the body and the closing tags have none between them except before the
  // final close.
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<office:document-content\n"
             "  xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
             "  xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"\n"
             "  xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"\n"
             "  xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\"\n"
             "  office:version=\"1.3\">\n"
             "  <office:body>") +
         std::string(body) + "</office:body>\n</office:document-content>";
}

// Chooses the body by the effective kind. Any kind other than spreadsheet or presentation gets the
// text body: a level-1 heading and a fixed paragraph. escaped must already be XML-escaped.
std::string expected_body(std::string_view kind, std::string_view escaped) {
  std::string t(escaped);
  if (kind == "spreadsheet")
    return "<office:spreadsheet><table:table table:name=\"Sheet1\"><table:table-row><table:table-cell "
           "office:value-type=\"string\"><text:p>" +
           t + "</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>";
  if (kind == "presentation")
    return "<office:presentation><draw:page draw:name=\"Slide 1\"><draw:frame draw:name=\"Title\"><draw:text-box>"
           "<text:p>" +
           t + "</text:p></draw:text-box></draw:frame></draw:page></office:presentation>";
  return "<office:text><text:h text:outline-level=\"1\">" + t +
         "</text:h><text:p>Created in Kestrova Offline Workspace.</text:p></office:text>";
}

// The minimal styles.xml expected in every package, identical for each kind.
const std::string styles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" office:version=\"1.3\"/>";

// manifest.xml lists the package root with its media type, then content.xml and styles.xml. The
// mimetype entry and the META-INF/ folder entry are not listed.
std::string expected_manifest(std::string_view media_type) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
         "manifest:version=\"1.3\">\n"
         "  <manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" +
         std::string(media_type) +
         "\"/>\n"
         "  <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
         "  <manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>\n"
         "</manifest:manifest>";
}

// Gives each test a fresh, uniquely named folder under the system temporary directory. The folder
// and all its contents are removed afterwards.
class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestrova-writers-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created path. A failed
    // ASSERT in SetUp stops the test before dir_ is used.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// ---------------------------------------------------------------------------
// write_odf_package

struct PackageCase {
  std::string kind;           // as passed to the writer
  std::string title;
  std::string effective;      // the kind the package must have
  std::string media_type;
  // Worked example: 523 plus the 8 bytes of "Untitled" gives a content.xml of 531 bytes.
  std::size_t content_base;   // content.xml size without the title
  std::size_t manifest_size;
  // The title as escape_xml_text must render it. Its length is added to content_base.
  std::string escaped_title;
};

// Runs each PackageCase in its own scratch folder.
class PackageLayout : public ScratchFolder, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(PackageLayout, EntriesHeadersAndTextsAreExact) {
  const PackageCase& c = GetParam();
  fs::path path = dir_ / "package.zip";
  auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(write_odf_package(path, c.kind, c.title).has_value());
  auto after = std::chrono::system_clock::now();
  std::string bytes = read_bytes(path);

  // The media type in clear at byte 38, right after the first local header.
  ASSERT_GT(bytes.size(), 38 + c.media_type.size());
  // The first entry must be mimetype, stored with no extra field. So its 8-byte name sits right
  // after the 30-byte header, and the uncompressed media type follows at 38.
  EXPECT_EQ(bytes.substr(30, 8), "mimetype");
  EXPECT_EQ(bytes.substr(38, c.media_type.size()), c.media_type);

  Archive archive = read_archive(bytes);
  std::vector<std::string> names;
  for (const auto& e : archive.local) names.push_back(e.name);
  // The order is exact, including the directory entry META-INF/ before the manifest it contains.
  ASSERT_THAT(names, ElementsAre("mimetype", "content.xml", "styles.xml", "META-INF/", "META-INF/manifest.xml"));

  const std::string content = expected_content(expected_body(c.effective, c.escaped_title));
  // Checks the hand-written expectation against the case's size table. An edit to expected_content
  // or expected_body is therefore caught here instead of showing up as a writer mismatch.
  ASSERT_EQ(content.size(), c.content_base + c.escaped_title.size());
  const std::string manifest = expected_manifest(c.media_type);
  ASSERT_EQ(manifest.size(), c.manifest_size);
  // For each entry, the compression method (0 stored, 8 deflate) and the exact uncompressed bytes.
  // META-INF/ is stored and empty.
  const std::vector<std::pair<std::uint32_t, std::string>> expected = {
      {0, c.media_type}, {8, content}, {8, styles}, {0, ""}, {8, manifest}};

  // The clock is read on both sides of the write, so the DOS time in every header must equal one
  // of the two readings. If both readings fall in the same two-second step, the set holds one
  // value.
  std::set<std::uint32_t> allowed_times{dos_date_time(before), dos_date_time(after)};
  ASSERT_EQ(archive.central.size(), 5u);
  EXPECT_EQ(archive.end_entries, 5u);
  // The end record must point to where the central directory was actually found and must carry no
  // archive comment.
  EXPECT_EQ(archive.end_central_offset, archive.central_offset);
  EXPECT_EQ(archive.end_comment_length, 0u);
  // These are the signatures of the ZIP64 end record and locator; neither may appear anywhere in
  // the file.
  EXPECT_EQ(bytes.find("PK\x06\x06"), std::string::npos) << "no ZIP64 end record";
  EXPECT_EQ(bytes.find("PK\x06\x07"), std::string::npos) << "no ZIP64 locator";

  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(archive.local[i].name);
    const LocalEntry& local = archive.local[i];
    const CentralEntry& central = archive.central[i];
    EXPECT_EQ(local.method, expected[i].first);
    EXPECT_EQ(local.data, expected[i].second);
    EXPECT_EQ(local.size, expected[i].second.size());
    EXPECT_EQ(local.crc, crc_of(expected[i].second));
    // Compressed entries must match zlib level 6 byte for byte, not just inflate to the right
    // text.
    if (local.method == 8) {
      EXPECT_EQ(local.raw, deflate_raw_level6(expected[i].second)) << "raw deflate, level 6";
    }
    EXPECT_EQ(local.flags, 0u) << "no data descriptor, no UTF-8 flag, normal compression";
    EXPECT_EQ(local.extra_length, 0u);
    // ZIP64 needs version 4.5, so any lower value rules it out.
    EXPECT_LT(local.version_needed, 45u) << "no ZIP64";
    // The date goes in the high half and the time in the low half, the same layout dos_date_time
    // returns.
    EXPECT_TRUE(allowed_times.contains((local.date << 16) | local.time));

    EXPECT_EQ(central.name, local.name);
    // The high byte of version-made-by names the host system; 3 means Unix. That makes the upper
    // external-attribute bits a file mode.
    EXPECT_EQ(central.made_by >> 8, 3u) << "Unix creator";
    EXPECT_EQ(central.version_needed, local.version_needed);
    EXPECT_EQ(central.flags, 0u);
    EXPECT_EQ(central.method, local.method);
    EXPECT_EQ(central.time, local.time);
    EXPECT_EQ(central.date, local.date);
    EXPECT_EQ(central.crc, local.crc);
    EXPECT_EQ(central.compressed_size, local.compressed_size);
    EXPECT_EQ(central.size, local.size);
    EXPECT_EQ(central.extra_length, 0u);
    EXPECT_EQ(central.comment_length, 0u);
    EXPECT_EQ(central.disk, 0u);
    EXPECT_EQ(central.local_offset, local.offset);
    // The upper 16 bits are a Unix mode: 0x41ED is a directory with 0755, and 0x81A4 a regular
    // file with 0644.
    EXPECT_EQ(central.external_attributes >> 16, local.name == "META-INF/" ? 0x41EDu : 0x81A4u);
  }
}

// These media types are written into the mimetype entry and into the manifest's root entry.
const std::string text_type = "application/vnd.oasis.opendocument.text";
const std::string sheet_type = "application/vnd.oasis.opendocument.spreadsheet";
const std::string slides_type = "application/vnd.oasis.opendocument.presentation";

// The sizes repeat per effective kind: 523/457 for text, 605/464 for spreadsheet and 578/465 for
// presentation, since only the title and media type vary. An empty title still yields a full
// package. A tab, a newline or UTF-8 in the title passes through unescaped.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PackageLayout,
    ::testing::Values(
        PackageCase{"document", "Untitled", "document", text_type, 523, 457, "Untitled"},
        PackageCase{"spreadsheet", "Budget 2025", "spreadsheet", sheet_type, 605, 464, "Budget 2025"},
        PackageCase{"presentation", "Kick-off", "presentation", slides_type, 578, 465, "Kick-off"},
        // The writer does no aliasing and no case folding.
        PackageCase{"Spreadsheet", "Caps", "document", text_type, 523, 457, "Caps"},
        PackageCase{"sheet", "Alias", "document", text_type, 523, 457, "Alias"},
        PackageCase{"presentation", "", "presentation", slides_type, 578, 465, ""},
        PackageCase{"spreadsheet", "Tom & Jerry's <\"x\"> &amp;", "spreadsheet", sheet_type, 605, 464,
                    "Tom &amp; Jerry&apos;s &lt;&quot;x&quot;&gt; &amp;amp;"},
        PackageCase{"document", "Caf\xC3\xA9\tline\nbreak", "document", text_type, 523, 457,
                    "Caf\xC3\xA9\tline\nbreak"}));

// Only &, <, >, " and ' are replaced. Control characters, CR/LF and UTF-8 bytes pass through
// unchanged. Existing entities are escaped again, so "&amp;" becomes "&amp;amp;".
TEST(EscapeXmlText, ReplacesTheFiveCharactersOnlyAndAmpersandFirst) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"Tom & Jerry's", "Tom &amp; Jerry&apos;s"},
           {"a<b>c\"d", "a&lt;b&gt;c&quot;d"},
           {"&amp;", "&amp;amp;"},
           {"&lt;", "&amp;lt;"},
           {"", ""},
           {"\r\n\x01 \xC3\xA9", "\r\n\x01 \xC3\xA9"},
       }) {
    EXPECT_EQ(escape_xml_text(c.in), c.out) << c.in;
  }
}

TEST(DosDateTime, UtcFieldsEvenSecondsAndTheRangeOf1980To2107) {
  using namespace std::chrono;
  // Builds a UTC time point from civil fields through sys_days, with no time zone involved.
  auto at = [](int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return system_clock::time_point(sys_days(year{y} / month{mo} / day{d}) + hours{h} + minutes{mi} + seconds{s});
  };
  struct Case {
    system_clock::time_point when;
    std::uint32_t date, time;
  };
  // 1980-01-01 encodes as year offset 0, month 1, day 1: (1 << 5) | 1 = 33. Out-of-range inputs
  // return this date with time 0.
  const std::uint32_t epoch = (0u << 9) | (1u << 5) | 1u;
  // Worked case: 2024-06-10 13:45:31 gives year 44 (2024 - 1980) << 9, month 6 << 5 and day 10,
  // then 13 << 11, 45 << 5 and 31 / 2 = 15. The extra 999 ms is dropped, never rounded up.
  // 2107-12-31 23:59:59 is the last encodable value, with year 127 and seconds 29. The 1970 clock
  // epoch and 1969 fall before the range.
  for (const Case& c : std::vector<Case>{
           {at(2024, 6, 10, 13, 45, 31), (44u << 9) | (6u << 5) | 10u, (13u << 11) | (45u << 5) | 15u},
           {at(2024, 6, 10, 13, 45, 31) + milliseconds(999), (44u << 9) | (6u << 5) | 10u,
            (13u << 11) | (45u << 5) | 15u},
           {at(1980, 1, 1, 0, 0, 0), epoch, 0},
           {at(2107, 12, 31, 23, 59, 59), (127u << 9) | (12u << 5) | 31u, (23u << 11) | (59u << 5) | 29u},
           {at(1979, 12, 31, 23, 59, 59), epoch, 0},
           {at(2108, 1, 1, 0, 0, 0), epoch, 0},
           {system_clock::time_point{}, epoch, 0},
           {at(1969, 7, 20, 20, 17, 40), epoch, 0},
       }) {
    std::uint32_t value = dos_date_time(c.when);
    EXPECT_EQ(value >> 16, c.date);
    EXPECT_EQ(value & 0xFFFF, c.time);
  }
}

// Cross-checks each package with independent readers: Python's zipfile test, unzip -tq, and a
// script that requires META-INF/ to read as a directory and every CRC to match (testzip returns
// None). The path is single-quoted for the shell.
TEST_F(ScratchFolder, ArchiveToolsAcceptEveryKind) {
  for (std::string kind : {"document", "spreadsheet", "presentation"}) {
    fs::path path = dir_ / (kind + ".zip");
    ASSERT_TRUE(write_odf_package(path, kind, "Checked & listed").has_value());
    std::string quoted = "'" + path.string() + "'";
    EXPECT_EQ(std::system(("python3 -m zipfile -t " + quoted + " >/dev/null").c_str()), 0) << kind;
    EXPECT_EQ(std::system(("unzip -tq " + quoted + " >/dev/null").c_str()), 0) << kind;
    // Python's reader sees META-INF/ as a directory.
    std::string script = "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                         "sys.exit(0 if z.getinfo('META-INF/').is_dir() and z.testzip() is None else 1)";
    EXPECT_EQ(std::system(("python3 -c \"" + script + "\" " + quoted).c_str()), 0) << kind;
  }
}

// Writing the same kind and title twice must give identical bytes except the DOS date and time
// fields. So nothing else in a package may depend on the clock, a counter or randomness.
TEST_F(ScratchFolder, TwoPackagesDifferOnlyInTheirDateAndTimeFields) {
  fs::path first = dir_ / "a.odt", second = dir_ / "b.odt";
  ASSERT_TRUE(write_odf_package(first, "spreadsheet", "Same").has_value());
  // Cross at least one two-second step of the MS-DOS clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_TRUE(write_odf_package(second, "spreadsheet", "Same").has_value());
  std::string a = read_bytes(first), b = read_bytes(second);
  // Equal sizes are required before comparing byte positions; the compressed data does not depend
  // on the time.
  ASSERT_EQ(a.size(), b.size());

  Archive layout = read_archive(a);
  std::set<std::size_t> time_fields;
  for (const auto& e : layout.local)
    for (std::size_t k = 10; k < 14; ++k) time_fields.insert(e.offset + k);
  std::size_t at = layout.central_offset;
  for (const auto& e : layout.central) {
    // Bytes 12 to 15 of each central entry hold the same fields. Stepping by 46 plus the name
    // assumes no extra field or comment, which PackageLayout checks.
    for (std::size_t k = 12; k < 16; ++k) time_fields.insert(at + k);
    at += 46 + e.name.size();
  }
  std::set<std::size_t> differing;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) differing.insert(i);
  EXPECT_FALSE(differing.empty()) << "the clock moved, so the times differ";
  // Every differing byte position must be one of the date or time fields.
  EXPECT_TRUE(std::includes(time_fields.begin(), time_fields.end(), differing.begin(), differing.end()));
}

// An existing, larger file is replaced whole: a result under 2000 bytes shows none of the old
// 100000 bytes remain. A missing parent folder gives the OS error text in the "(os error N)" form,
// and the folder is not created.
TEST_F(ScratchFolder, ReplacesAFileAtThePathAndFailsInAMissingFolder) {
  fs::path path = dir_ / "old.odt";
  write_bytes(path, std::string(100000, 'x'));
  ASSERT_TRUE(write_odf_package(path, "document", "New").has_value());
  std::string bytes = read_bytes(path);
  EXPECT_LT(bytes.size(), 2000u);
  EXPECT_EQ(read_archive(bytes).local.size(), 5u);

  auto failed = write_odf_package(dir_ / "missing" / "x.odt", "document", "X");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// Writes to /dev/full fail with ENOSPC, so the failure must reach the caller. Either the OS text
// or a generic i/o error is accepted.
TEST_F(ScratchFolder, AFullDiskGivesTheSystemsTextNotSuccess) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto failed = write_odf_package("/dev/full", "document", "X");
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), ::testing::AnyOf("No space left on device (os error 28)", "i/o error"));
}

// ---------------------------------------------------------------------------
// Naming

TEST(CanonicalDocumentKind, AliasesCaseAndBlanks) {
  struct Case {
    std::string in, kind, extension;
  };
  // Matching trims Unicode white space such as the em space and no-break space, and ignores case.
  // "sheet" and "ods" map to spreadsheet, and "slide" and "odp" to presentation. "slides", "docx",
  // "text", empty input and inner blanks all end up as document.
  for (const Case& c : std::vector<Case>{
           {"document", "document", "odt"},
           {"spreadsheet", "spreadsheet", "ods"},
           {"presentation", "presentation", "odp"},
           {"  ODS \t", "spreadsheet", "ods"},
           {"Sheet", "spreadsheet", "ods"},
           {"SLIDE", "presentation", "odp"},
           {"\xE2\x80\x83odp\xC2\xA0", "presentation", "odp"},  // em space, no-break space
           {"slides", "document", "odt"},
           {"docx", "document", "odt"},
           {"text", "document", "odt"},
           {"", "document", "odt"},
           {"sp readsheet", "document", "odt"},
       }) {
    CanonicalKind k = canonical_document_kind(c.in);
    EXPECT_EQ(k.kind, c.kind) << c.in;
    EXPECT_EQ(k.extension, c.extension) << c.in;
  }
}

TEST(SanitizeFileStem, CleansTrimsCollapsesAndCuts) {
  struct Case {
    std::string in, fallback, out;
  };
  const std::string letters100(100, 'a');
  const std::string blank_at_80 = std::string(79, 'b') + " tail";
  // Each character outside letters, digits and a few ASCII marks such as . _ - becomes one dash. A
  // valid UTF-8 sequence counts as one character, while each invalid byte counts separately. White
  // space is trimmed at both ends, and runs of spaces inside collapse to one; a tab or line
  // separator inside becomes a dash. White space alone gives the fallback. The cut to 80
  // characters comes after trimming, so 79 'b' plus " tail" keeps its space, and 90 stray bytes
  // give 80 dashes.
  for (const Case& c : std::vector<Case>{
           {"Report", "Untitled", "Report"},
           {"", "Untitled", "Untitled"},
           {"   \t\n ", "Untitled", "Untitled"},
           {"\xE3\x80\x80\xC2\xA0\xE2\x80\xA8", "Untitled message", "Untitled message"},  // ideographic, NBSP, LS
           {"Q3 / Budget: Final?", "Untitled", "Q3 - Budget- Final-"},
           {"Caf\xC3\xA9  menu", "Untitled", "Caf- menu"},
           {"R\xC3\xA9sum\xC3\xA9", "Untitled", "R-sum-"},
           {"a\tb", "Untitled", "a-b"},
           {"a\xE2\x80\xA8" "b", "Untitled", "a-b"},               // line separator inside
           {"x\xF0\x9F\x98\x80y", "Untitled", "x-y"},              // four bytes, one character
           {"\xC2\xA0 Notes \xE3\x80\x80", "Untitled", "Notes"},   // White_Space beyond ASCII at the ends
           {"a\xFF\xFE" "b", "Untitled", "a--b"},                   // each stray byte is one character
           {"\xE2\x82", "Untitled", "--"},                          // a cut-off sequence
           {"\xC0\xAF", "Untitled", "--"},                          // an overlong form
           {"a    b   c", "Untitled", "a b c"},
           {"v1.2_final-draft", "Untitled", "v1.2_final-draft"},
           {"..", "Untitled", ".."},
           {"/", "Untitled", "-"},
           {letters100, "Untitled", std::string(80, 'a')},
           {blank_at_80, "Untitled", std::string(79, 'b') + " "},
           {std::string(90, '\xC3') , "Untitled", std::string(80, '-')},
       }) {
    EXPECT_EQ(sanitize_file_stem(c.in, c.fallback), c.out) << c.in;
  }
}

// The search restarts at the lowest free number on each call: after Report 2 is removed, 2 is
// returned again even though 3 is taken. A folder occupies a name; a dangling link does not.
TEST_F(ScratchFolder, UniqueFilePathTakesTheFirstFreeNumber) {
  fs::create_directory(dir_ / "Report.odt");  // a folder counts as taken
  EXPECT_EQ(unique_file_path(dir_, "Report", "odt"), dir_ / "Report 2.odt");
  write_bytes(dir_ / "Report 2.odt", "x");
  EXPECT_EQ(unique_file_path(dir_, "Report", "odt"), dir_ / "Report 3.odt");
  fs::remove(dir_ / "Report 2.odt");
  write_bytes(dir_ / "Report 3.odt", "x");
  EXPECT_EQ(unique_file_path(dir_, "Report", "odt"), dir_ / "Report 2.odt");
  // A link to nothing has no readable attributes, so its name counts as free.
  fs::create_symlink(dir_ / "nowhere", dir_ / "Link.eml");
  EXPECT_EQ(unique_file_path(dir_, "Link", "eml"), dir_ / "Link.eml");
  EXPECT_EQ(unique_file_path(dir_, "Fresh", "eml"), dir_ / "Fresh.eml");

  // Starting at 3: Report 3.odt exists, so the search moves on and reports 4 together with its
  // path.
  auto from = next_free_file_path(dir_, "Report", "odt", 3);
  EXPECT_EQ(from.path, dir_ / "Report 4.odt");
  EXPECT_EQ(from.number, 4u);
}

// ---------------------------------------------------------------------------
// Commands

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Sorted because directory iteration order is unspecified and ElementsAre checks order.
  std::sort(names.begin(), names.end());
  return names;
}

// Extracts the level-1 heading text from content.xml, the second archive entry. Only text
// documents have one; other kinds give "<no heading>".
std::string heading_of(const fs::path& package) {
  Archive archive = read_archive(read_bytes(package));
  const std::string& content = archive.local.at(1).data;
  auto begin = content.find("outline-level=\"1\">");
  auto end = content.find("</text:h>");
  if (begin == std::string::npos || end == std::string::npos) return "<no heading>";
  // 18 is the length of outline-level="1">, so begin moves to the first heading character.
  begin += 18;
  return content.substr(begin, end - begin);
}

// Returns a pointer into jobs, valid only while that vector lives, or null when no title matches.
const SyncJob* job_titled(const std::vector<SyncJob>& jobs, std::string_view title) {
  for (const auto& job : jobs)
    if (job.title == title) return &job;
  return nullptr;
}

using CreateOfficeDocument = TempHome;

TEST_F(CreateOfficeDocument, NamesHeadingsJobsAndSummaries) {
  struct Case {
    std::string kind, title, file, heading;
  };
  // Files are created in this order, so later names see earlier ones: the blank title also falls
  // back to Untitled and takes number 2. "slides" is no alias and yields Deck.odt, while "slide"
  // yields Deck.odp, so both keep the plain name. An empty heading marks the non-text kinds, whose
  // heading and kind are not checked in the loop.
  const std::vector<Case> cases = {
      {"document", "", "Untitled.odt", "Untitled"},
      {"document", "   ", "Untitled 2.odt", "Untitled"},
      {"text", "Q3 / Budget: Final?", "Q3 - Budget- Final-.odt", "Q3 - Budget- Final-"},
      {" ODS ", "Plan", "Plan.ods", ""},
      {"slides", "Deck", "Deck.odt", "Deck"},
      {"slide", "Deck", "Deck.odp", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + " / " + c.kind);
    auto summary = create_office_document(c.kind, c.title);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    fs::path path = root() / "Documents" / c.file;
    EXPECT_EQ(summary->name, c.file);
    EXPECT_EQ(summary->path, path.string());
    EXPECT_EQ(summary->sync_state, "local_pending");
    EXPECT_EQ(summary->size_bytes, fs::file_size(path));
    if (!c.heading.empty()) {
      EXPECT_EQ(summary->kind, "document");
      EXPECT_EQ(heading_of(path), c.heading);
    }
  }
  // Plan.ods already exists, so this spreadsheet becomes Plan 2.ods. Likewise, Deck.odp pushes the
  // next presentation to Deck 2.odp.
  EXPECT_EQ(create_office_document("Sheet", "Plan")->kind, "spreadsheet");
  EXPECT_EQ(create_office_document("odp", "Deck")->name, "Deck 2.odp");

  // Each created file must have a queued upload job titled "Upload " plus its file name.
  auto jobs = load_sync_queue(root());
  for (std::string title : {"Upload Untitled.odt", "Upload Untitled 2.odt", "Upload Q3 - Budget- Final-.odt",
                            "Upload Plan.ods", "Upload Plan 2.ods", "Upload Deck 2.odp"}) {
    const SyncJob* job = job_titled(jobs, title);
    ASSERT_NE(job, nullptr) << title;
    EXPECT_EQ(job->kind, "file_upload");
    EXPECT_EQ(job->detail, "Created offline and waiting for Kestrova Files sync.");
    EXPECT_EQ(job->state, "queued");
  }
  // Nothing but the documents themselves: no temporary file is left behind.
  EXPECT_THAT(listing(root() / "Documents"),
              ElementsAre("Deck 2.odp", "Deck.odp", "Deck.odt", "Plan 2.ods", "Plan.ods", "Q3 - Budget- Final-.odt",
                          "Untitled 2.odt", "Untitled.odt"));
}

// A folder named Report.odt occupies the name. The workspace snapshot must then list only the new
// file and its upload job.
TEST_F(CreateOfficeDocument, TakenNamesGetTheNextNumberAndTheSnapshotAgrees) {
  fs::create_directories(root() / "Documents" / "Report.odt");
  auto summary = create_office_document("document", "Report");
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->name, "Report 2.odt");
  EXPECT_EQ(summary->kind, "document");
  auto snapshot = build_workspace_snapshot(root());
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  // The Report.odt folder must not be counted among the documents.
  ASSERT_EQ(snapshot->documents.size(), 1u);
  EXPECT_EQ(snapshot->documents[0].name, "Report 2.odt");
  EXPECT_NE(job_titled(snapshot->sync_queue, "Upload Report 2.odt"), nullptr);
}

// A name that comes into being after the free-name test must not be replaced
// or written through. A dangling link is such a name: its attributes cannot
// be read, so the test finds it free, yet creating the file would follow it.
TEST_F(CreateOfficeDocument, ANameTakenAfterTheFreeNameTestIsNeverWrittenThrough) {
  fs::path documents = root() / "Documents";
  fs::create_directories(documents);
  fs::path target = home() / "outside.odt";
  // The link points to a file that does not exist, so the free-name test treats Report.odt as
  // free. Creation must not follow the link: the target stays absent, the link stays, and the
  // document lands in Report 2.odt.
  fs::create_symlink(target, documents / "Report.odt");
  auto summary = create_office_document("document", "Report");
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->name, "Report 2.odt");
  EXPECT_FALSE(fs::exists(target)) << "the link was followed";
  EXPECT_TRUE(fs::is_symlink(documents / "Report.odt"));
  EXPECT_EQ(heading_of(documents / "Report 2.odt"), "Report");
}

// Lowers the file-size limit of this process for a scope, so that writes fail
// part-way even for root.
class FileSizeLimit {
 public:
  // Saves the current limits and ignores SIGXFSZ, so exceeding the limit makes write fail with
  // EFBIG instead of ending the process. It then lowers only the soft limit and keeps the hard
  // limit, so the destructor can raise the soft limit again.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores the saved limits and the previous SIGXFSZ handler when the scope ends.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

// A write that fails part-way leaves nothing under the chosen name, no
// temporary file and no job.
TEST_F(CreateOfficeDocument, AFailedWriteLeavesNothingBehind) {
  // Creates the workspace folders first, so that is_empty can check them afterwards.
  ASSERT_TRUE(ensure_workspace_tree(root()).has_value());
  {
    // 600 bytes is less than a full package or a message with a 4096-byte body, so both writes
    // stop part-way.
    FileSizeLimit limit(600);
    auto document = create_office_document("document", "Too big");
    ASSERT_FALSE(document.has_value());
    EXPECT_THAT(document.error(), ::testing::AnyOf("i/o error", "File too large (os error 27)"));
    auto message = queue_outbox_message("a@example.com", "Too big", std::string(4096, 'x'));
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error(), "File too large (os error 27)");
  }
  // No partial file, temporary file or sync job may remain.
  EXPECT_TRUE(fs::is_empty(root() / "Documents"));
  EXPECT_TRUE(fs::is_empty(root() / "Mail" / "Outbox"));
  EXPECT_TRUE(fs::is_empty(root() / "SyncQueue"));
  // The same calls succeed once there is room.
  EXPECT_EQ(create_office_document("document", "Too big")->name, "Too big.odt");
  EXPECT_TRUE(queue_outbox_message("a@example.com", "Too big", std::string(4096, 'x')).has_value());
}

using QueueOutboxMessage = TempHome;

TEST_F(QueueOutboxMessage, MessageBytesNamesAndJobs) {
  struct Case {
    std::string to, subject, body, file, bytes, job_title;
  };
  // Header values are trimmed, and each line break becomes one space, with CR LF counting as one
  // break; this covers CR, LF, VT, FF, NEL, LS and PS. The body is written byte for byte. The file
  // name and job title come from the sanitized subject: "Re: Budget" gives Re- Budget.eml and
  // "Send Re- Budget". An empty subject falls back to Untitled message.
  const std::vector<Case> cases = {
      {"", "", "", "Untitled message.eml", "To: \nSubject: \nX-Kestrova-Offline: queued\n\n",
       "Send Untitled message"},
      {" ana@example.com ", "  Re: Budget  ", "Line 1\r\nLine 2\r\n", "Re- Budget.eml",
       "To: ana@example.com\nSubject: Re: Budget\nX-Kestrova-Offline: queued\n\nLine 1\r\nLine 2\r\n",
       "Send Re- Budget"},
      {"b@example.com", "Caf\xC3\xA9 \xE2\x98\x95", "\n  kept as is  \n\n", "Caf- -.eml",
       "To: b@example.com\nSubject: Caf\xC3\xA9 \xE2\x98\x95\nX-Kestrova-Offline: queued\n\n\n  kept as is  \n\n",
       "Send Caf- -"},
      // Line breaks in header values would start header lines of their own.
      {"a@example.com\r\nBcc: spy@example.com", "Hi\nX-Kestrova-Offline: draft", "Bcc: body stays\r\n",
       "Hi-X-Kestrova-Offline- draft.eml",
       "To: a@example.com Bcc: spy@example.com\nSubject: Hi X-Kestrova-Offline: draft\nX-Kestrova-Offline: "
       "queued\n\nBcc: body stays\r\n",
       "Send Hi-X-Kestrova-Offline- draft"},
      {"a\rb\x0B" "c\x0C" "d\xC2\x85" "e\xE2\x80\xA8" "f\xE2\x80\xA9g", "\r\n\r\nTrim\r\n", "", "Trim.eml",
       "To: a b c d e f g\nSubject: Trim\nX-Kestrova-Offline: queued\n\n", "Send Trim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The id is "mail-" plus a Unix time that is no earlier than before and no later than
    // created_at, which in turn must not exceed after.
    auto before = platform::unix_now();
    auto job = queue_outbox_message(c.to, c.subject, c.body);
    auto after = platform::unix_now();
    ASSERT_TRUE(job.has_value()) << job.error();
    EXPECT_EQ(read_bytes(root() / "Mail" / "Outbox" / c.file), c.bytes);
    EXPECT_EQ(job->kind, "mail_send");
    EXPECT_EQ(job->title, c.job_title);
    EXPECT_EQ(job->detail, "Queued in the offline outbox for Stalwart JMAP/SMTP delivery.");
    EXPECT_EQ(job->state, "queued");
    EXPECT_THAT(job->id, StartsWith("mail-"));
    std::uint64_t id_time = std::stoull(job->id.substr(5));
    EXPECT_GE(id_time, before);
    EXPECT_LE(id_time, job->created_at);
    EXPECT_LE(job->created_at, after);
    auto jobs = load_sync_queue(root());
    const SyncJob* stored = job_titled(jobs, c.job_title);
    ASSERT_NE(stored, nullptr);
    // The stored queue record carries its own id with the mail_send- prefix, checked apart from
    // the returned record.
    EXPECT_THAT(stored->id, StartsWith("mail_send-"));
  }
}

// The second file gets a number, but both job titles use the plain sanitized subject, not the
// numbered file stem.
TEST_F(QueueOutboxMessage, SameSubjectTwiceGetsANumberAndTheSameTitle) {
  auto first = queue_outbox_message("a@example.com", "Notes", "one");
  auto second = queue_outbox_message("a@example.com", "Notes", "two");
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->title, "Send Notes");
  EXPECT_EQ(second->title, "Send Notes");
  fs::path outbox = root() / "Mail" / "Outbox";
  EXPECT_THAT(listing(outbox), ElementsAre("Notes 2.eml", "Notes.eml"));
  // Each body follows the blank line after the headers unchanged, with no newline added at its
  // end.
  EXPECT_THAT(read_bytes(outbox / "Notes.eml"), ::testing::EndsWith("\n\none"));
  EXPECT_THAT(read_bytes(outbox / "Notes 2.eml"), ::testing::EndsWith("\n\ntwo"));
}

// ---------------------------------------------------------------------------
// The bridge: argument texts, and nothing written on a rejected call.

using WriterCommandsOnTheBridge = TempHome;

TEST_F(WriterCommandsOnTheBridge, RejectedArgumentsWriteNothing) {
  struct Case {
    std::string command, args, error;
  };
  // Each case fails before anything is written. Missing keys are named, and wrong types are
  // reported with the key and the JSON type found. Command names are case-sensitive. With kind
  // null and title a number, kind is the key reported.
  const std::vector<Case> cases = {
      {"create_office_document", R"({"kind":"document"})", "command create_office_document missing required key title"},
      {"create_office_document", R"({"title":"X"})", "command create_office_document missing required key kind"},
      {"create_office_document", R"({"kind":"document","title":5})",
       "invalid args `title` for command `create_office_document`: invalid type: integer `5`, expected a string"},
      {"create_office_document", R"({"kind":null,"title":5})",
       "invalid args `kind` for command `create_office_document`: invalid type: null, expected a string"},
      {"queue_outbox_message", R"({"to":"a","subject":"b"})", "command queue_outbox_message missing required key body"},
      {"queue_outbox_message", R"({"subject":"b","body":"c"})", "command queue_outbox_message missing required key to"},
      {"queue_outbox_message", R"({"to":"a","subject":["b"],"body":"c"})",
       "invalid args `subject` for command `queue_outbox_message`: invalid type: sequence, expected a string"},
      {"queue_outbox_message", R"({"to":"a","subject":"b","body":{}})",
       "invalid args `body` for command `queue_outbox_message`: invalid type: map, expected a string"},
      {"Create_office_document", R"({"kind":"document","title":"X"})", "Command Create_office_document not found"},
  };
  // The workspace exists beforehand, so any file would be visible.
  ASSERT_EQ(run_cli({"get_workspace_snapshot"}).exit_code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    auto result = run_cli({c.command, c.args});
    // A rejected call exits with 1, prints the message plus a newline on stderr and writes nothing
    // on stdout.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, c.error + "\n");
    EXPECT_EQ(result.out, "");
  }
  // The folders made by the snapshot call must still be empty.
  EXPECT_TRUE(fs::is_empty(root() / "Documents"));
  EXPECT_TRUE(fs::is_empty(root() / "Mail" / "Outbox"));
  EXPECT_TRUE(fs::is_empty(root() / "SyncQueue"));
}

// A successful command prints its record as JSON on stdout. The bridge accepts the "sheet" alias
// and ignores unknown keys, and an empty message still gets a record whose first key is id.
TEST_F(WriterCommandsOnTheBridge, CommandsAnswerWithTheirRecords) {
  auto created = run_cli({"create_office_document", R"({"kind":"sheet","title":"Plan","ignored":1})"});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  auto summary = json::parse_strict(created.out);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ((*summary)["name"], "Plan.ods");
  EXPECT_EQ((*summary)["kind"], "spreadsheet");

  auto queued = run_cli({"queue_outbox_message", R"({"to":"","subject":"","body":""})"});
  ASSERT_EQ(queued.exit_code, 0) << queued.err;
  EXPECT_THAT(queued.out, StartsWith(R"({"id":"mail-)"));
  EXPECT_THAT(queued.out, HasSubstr(R"("kind":"mail_send","title":"Send Untitled message")"));
  EXPECT_TRUE(fs::exists(root() / "Mail" / "Outbox" / "Untitled message.eml"));
}

}  // namespace
}  // namespace kestrova
