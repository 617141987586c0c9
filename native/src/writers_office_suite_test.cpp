// A real office suite opens every kind of package the writer makes: LibreOffice
// converts each one, and the title must come out of the conversion.
// Built as its own test program (CTest: office_suite_opens_documents) because
// starting LibreOffice takes seconds.
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/test_support.hpp"
#include "writers.hpp"

namespace kestrova {
namespace {

using testing::read_bytes;
using ::testing::HasSubstr;

class OfficeSuite : public testing::TempHome {
 protected:
  // Converts source into the folder "out" with LibreOffice, with its profile,
  // configuration and cache inside the temporary home. Returns the exit status.
  int convert(const fs::path& source, const std::string& format) {
    const std::string h = home().string();
    std::string command = "HOME='" + h + "' XDG_CONFIG_HOME='" + h + "/.config' XDG_CACHE_HOME='" + h +
                          "/.cache' XDG_DATA_HOME='" + h + "/.local/share' soffice -env:UserInstallation='file://" +
                          (home() / "libreoffice").string() + "' --headless --norestore --convert-to '" + format +
                          "' --outdir '" + (home() / "out").string() + "' '" + source.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str());
  }
};

TEST_F(OfficeSuite, ConvertsEveryKindAndFindsTheTitle) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
  // Characters that the writer has to escape come back as typed.
  const std::string title = "Ledger & Co's <Q3> \"draft\" caf\xC3\xA9";
  struct Case {
    std::string kind, file, format, output;
  };
  for (const Case& c : {Case{"document", "memo.odt", "txt:Text", "memo.txt"},
                        Case{"spreadsheet", "ledger.ods", "csv:Text - txt - csv (StarCalc):44,34,76", "ledger.csv"},
                        Case{"presentation", "roadmap.odp", "fodp", "roadmap.fodp"}}) {
    SCOPED_TRACE(c.kind);
    fs::path source = home() / c.file;
    ASSERT_TRUE(write_odf_package(source, c.kind, title).has_value());
    EXPECT_EQ(convert(source, c.format), 0);
    fs::path output = home() / "out" / c.output;
    ASSERT_TRUE(fs::exists(output)) << "LibreOffice did not open " << c.file;
    std::string text = read_bytes(output);
    if (c.kind == "document") {
      EXPECT_THAT(text, HasSubstr(title + "\n"));
      EXPECT_THAT(text, HasSubstr("Created in Kestrova Offline Workspace."));
    } else if (c.kind == "spreadsheet") {
      // UTF-8 CSV (character set 76); quotes inside a quoted cell are doubled.
      EXPECT_THAT(text, HasSubstr("\"Ledger & Co's <Q3> \"\"draft\"\" caf\xC3\xA9\""));
    } else {
      // LibreOffice writes the slide back in its own flat XML.
      EXPECT_THAT(text, HasSubstr("Ledger &amp; Co&apos;s &lt;Q3&gt; &quot;draft&quot; caf\xC3\xA9"));
      EXPECT_THAT(text, HasSubstr("<draw:frame draw:name=\"Title\""));
    }
  }
}

}  // namespace
}  // namespace kestrova
