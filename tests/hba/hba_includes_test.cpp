// The include lines of pg_hba.conf and the file that holds the IPv4 block's
// header, followed through real files in a directory of the test's own.
#include "hba/hba_includes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "hba_test_support.h"

namespace pgdynip {
namespace {

using testing_support::ScratchDir;
using testing_support::writeBytes;

TEST(IncludeLine, KeywordsNamesQuotesAndComments) {
  struct Case {
    const char* line;
    std::optional<IncludeKind> kind;
    const char* name;
  };
  const Case cases[] = {
      {"include extra.conf", IncludeKind::file, "extra.conf"},
      {"include_if_exists\t/etc/hba/optional.conf   # may be missing", IncludeKind::fileIfExists,
       "/etc/hba/optional.conf"},
      {"  include_dir hba.d\r", IncludeKind::directory, "hba.d"},
      {"include \"with blank.conf\"", IncludeKind::file, "with blank.conf"},
      {"include \"a#b.conf\"", IncludeKind::file, "a#b.conf"},
      {"# include extra.conf", std::nullopt, ""},
      {"\"include\" extra.conf", std::nullopt, ""},
      {"include", std::nullopt, ""},
      {"include a.conf b.conf", std::nullopt, ""},
      {"Include extra.conf", std::nullopt, ""},
      {"host all all 0.0.0.0/0 md5", std::nullopt, ""},
      {"includes extra.conf", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const std::optional<IncludeLine> parsed = parseIncludeLine(c.line);
    ASSERT_EQ(parsed.has_value(), c.kind.has_value()) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, *c.kind) << c.line;
    EXPECT_EQ(parsed->name, c.name) << c.line;
  }
}

class IncludedFiles : public ScratchDir {
 protected:
  std::string hba() const { return path("pg_hba.conf"); }
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    writeBytes(path(name), text);
  }
  // The file's name as the walk builds it (on Windows with backslashes).
  std::string withHeader() const { return fileWithIPv4Header(hba(), true); }
};

const char kHeader[] = "# IPv4 local connections:\n";

TEST_F(IncludedFiles, TheHeaderIsLookedForInTheServersReadingOrder) {
  // An included file read before pg_hba.conf's own header wins.
  write("pg_hba.conf", std::string("local all all trust\ninclude first.conf\n") + kHeader);
  write("first.conf", std::string("host all all 10.0.0.0/8 md5\n") + kHeader);
  EXPECT_TRUE(samePath(withHeader(), path("first.conf"))) << withHeader();
  // Without a header there, pg_hba.conf's own, after the include.
  write("first.conf", "host all all 10.0.0.0/8 md5\n");
  EXPECT_TRUE(samePath(withHeader(), hba())) << withHeader();
  // Nested, relative to the including file's folder.
  write("pg_hba.conf", "include sub/a.conf\n");
  write("sub/a.conf", "include_if_exists b.conf\n");
  write("sub/b.conf", kHeader);
  EXPECT_TRUE(samePath(withHeader(), path("sub/b.conf"))) << withHeader();
  // A server before 16 reads no includes: the file itself.
  EXPECT_TRUE(samePath(fileWithIPv4Header(hba(), false), hba()));
}

TEST_F(IncludedFiles, AFolderGivesItsConfFilesInNameOrder) {
  write("pg_hba.conf", "include_dir hba.d\n");
  write("hba.d/20-rules.conf", kHeader);
  write("hba.d/10-first.conf", "host all app 10.0.0.0/8 md5\n");
  write("hba.d/05-notes.txt", kHeader);
  write("hba.d/.01-hidden.conf", kHeader);
  EXPECT_TRUE(samePath(withHeader(), path("hba.d/20-rules.conf"))) << withHeader();
  write("hba.d/15-more.conf", kHeader);
  EXPECT_TRUE(samePath(withHeader(), path("hba.d/15-more.conf"))) << withHeader();
}

TEST_F(IncludedFiles, MissingFilesLoopsAndDeepNestingArePassedOver) {
  write("pg_hba.conf", std::string("include missing.conf\ninclude_dir nowhere\ninclude loop.conf\n") + kHeader);
  write("loop.conf", "include loop.conf\ninclude pg_hba.conf\n");
  EXPECT_TRUE(samePath(withHeader(), hba())) << withHeader();
  // Eleven levels down is past the server's depth: never looked at.
  write("pg_hba.conf", "include d1.conf\n");
  for (int level = 1; level <= 11; ++level)
    write("d" + std::to_string(level) + ".conf", "include d" + std::to_string(level + 1) + ".conf\n");
  write("d12.conf", kHeader);
  EXPECT_TRUE(samePath(withHeader(), hba())) << withHeader();
  write("d10.conf", kHeader);
  EXPECT_TRUE(samePath(withHeader(), path("d10.conf"))) << withHeader();
}

TEST_F(IncludedFiles, WhetherPgHbaConfIncludesAFile) {
  const std::string ours = path("rules/pgdynip.conf");
  write("pg_hba.conf", "local all all trust\n");
  EXPECT_FALSE(hbaFileIncludes(hba(), ours));
  write("pg_hba.conf", "include rules/pgdynip.conf\n");
  EXPECT_TRUE(hbaFileIncludes(hba(), ours));
  write("pg_hba.conf", "include_if_exists " + ours + "\n");
  EXPECT_TRUE(hbaFileIncludes(hba(), ours));
  write("pg_hba.conf", "include_dir ./rules/\n");
  EXPECT_TRUE(hbaFileIncludes(hba(), ours));
  EXPECT_FALSE(hbaFileIncludes(hba(), path("rules/pgdynip.rules")));
  // Through another included file; a commented include does not count.
  write("pg_hba.conf", "# include rules/pgdynip.conf\ninclude other.conf\n");
  write("other.conf", "include rules/pgdynip.conf\n");
  EXPECT_TRUE(hbaFileIncludes(hba(), ours));
  write("other.conf", "host all all 10.0.0.0/8 md5\n");
  EXPECT_FALSE(hbaFileIncludes(hba(), ours));
}

// The file named through a link to its folder is the file the include names;
// a rules file not made yet is named by its text, ".." taken out.
TEST_F(IncludedFiles, ALinkToTheIncludedFileCounts) {
  write("rules/pgdynip.conf", "");
  write("pg_hba.conf", "include rules/pgdynip.conf\n");
  std::error_code error;
  std::filesystem::create_directory_symlink(path("rules"), path("linked"), error);
  if (error) GTEST_SKIP() << "no links here: " << error.message();
  EXPECT_TRUE(hbaFileIncludes(hba(), path("linked/pgdynip.conf")));
  EXPECT_FALSE(hbaFileIncludes(hba(), path("linked/other.conf")));
  write("pg_hba.conf", "include sub/../rules/later.conf\n");
  EXPECT_TRUE(hbaFileIncludes(hba(), path("rules/later.conf")));
}

}  // namespace
}  // namespace pgdynip
