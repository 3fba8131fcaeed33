// The one whole-file reader: a file's bytes exactly, a missing file told from
// one that cannot be read, and orThrow's file error for either.
#include "system/file_read.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "system/os_error.h"
#include "common/text.h"

namespace pgdynip {
namespace {

namespace fs = std::filesystem;

// Each test works in its own folder under the temp directory, named with a random number. TearDown
// removes it through an error_code, so a failed cleanup cannot throw out of the fixture.
class FileReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pgdynip-read-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement, so the whole file
    // is on disk before readFile opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(FileReadTest, GivesTheBytesExactly) {
  std::string large(200000, '\0');  // more than one read's chunk
  // i % 251 gives byte values 0 to 250, zero bytes included, in a run that does not line up with
  // 256-byte boundaries.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251);
  // The length argument of 10 keeps the embedded '\0' that a plain literal would cut off. CRLF, LF
  // and lone CR must all come back untranslated.
  const std::string cases[] = {"", std::string("a\r\nb\nc\rd\0e", 10), "no line end", large};
  for (const std::string& bytes : cases) {
    const FileRead read = readFile(write("f", bytes));
    EXPECT_EQ(read.status, ReadStatus::ok);
    EXPECT_EQ(read.bytes, bytes);
    EXPECT_EQ(read.code, 0u);
  }
}

TEST_F(FileReadTest, TellsAMissingFileFromOneItCannotRead) {
  struct Case {
    std::string path;
    ReadStatus status;
  } cases[] = {
      {path("missing"), ReadStatus::notFound},
      {path("no-such-folder") + "/file", ReadStatus::notFound},
      {dir_.string(), ReadStatus::other},  // a folder opens (POSIX) or not (Windows), and reads as no file
  };
  // The folder case expects status other on both platforms, whether the open or the read is what
  // fails.
  for (const Case& c : cases) {
    const FileRead read = readFile(c.path);
    EXPECT_EQ(read.status, c.status) << c.path;
    EXPECT_TRUE(read.bytes.empty()) << c.path;
    EXPECT_NE(read.code, 0u) << c.path;
    // The error text is osErrorText of the same code with its surrounding whitespace trimmed, and
    // it is never empty on failure.
    EXPECT_EQ(read.error, trimmed(osErrorText(read.code))) << c.path;
    EXPECT_FALSE(read.error.empty()) << c.path;
  }
}

TEST_F(FileReadTest, OrThrowGivesTheBytesOrTheFileError) {
  EXPECT_EQ(readFile(write("f", "x\n")).orThrow(), "x\n");
  FileRead missing = readFile(path("missing"));
  // The code is copied first because orThrow is called on the moved-from object.
  const unsigned long code = missing.code;
  try {
    std::move(missing).orThrow();
    FAIL() << "no IoError";
  } catch (const IoError& e) {
    EXPECT_EQ(e.systemCode(), code);
    // The exception's message goes through two steps: the system code is mapped to a run-time
    // error number, and that number to its message text.
    EXPECT_EQ(std::string(e.what()), ioErrorMessage(ioErrorNumber(code)));
  }
}

}  // namespace
}  // namespace pgdynip
