// The reader's share modes: a file another process holds open for writing is
// refused where the bytes must be one version (pg_hba.conf), and read as it
// stands where the server may be writing it (postmaster.pid).
#include <windows.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "system/file_read.h"
#include "system/handle_win32.h"

namespace pgdynip {
namespace {

TEST(FileReadWin32, AWriterHoldingTheFileIsKeptOutOrLetIn) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("pgdynip-share-" + std::to_string(std::random_device()()));
  std::ofstream(path, std::ios::binary) << "1234\r\n";
  {
    const Handle writer(CreateFileA(path.string().c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer.isOpen());
    const FileRead keptOut = readFile(path.string());
    EXPECT_EQ(keptOut.status, ReadStatus::other);
    EXPECT_EQ(keptOut.code, static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
    const FileRead letIn = readFile(path.string(), WhileRead::writersLetIn);
    EXPECT_EQ(letIn.status, ReadStatus::ok);
    EXPECT_EQ(letIn.bytes, "1234\r\n");
  }
  EXPECT_EQ(readFile(path.string()).bytes, "1234\r\n");  // the writer gone, the strict read succeeds
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace pgdynip
