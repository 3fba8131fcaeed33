// Installation discovery against the real registry of the test's Wine prefix and
// configuration files in a folder of the test's own. Each test adds its service
// keys and files and removes them again.
#include <windows.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/installation.h"
#include "system/codepage.h"
#include "common/error.h"
#include "support/expect_error.h"

namespace pgdynip {
namespace {

const char* const kServices = "SYSTEM\\CurrentControlSet\\Services\\";

// A path as postgresql.conf holds it: with "/", since a backslash there escapes.
std::string slashed(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

class ServiceRegistry : public testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
    root_ = std::string(temp) + "pgdynip-registry-" + std::to_string(GetCurrentProcessId());
  }

  void TearDown() override {
    for (const std::string& name : added_) RegDeleteKeyA(HKEY_LOCAL_MACHINE, (kServices + name).c_str());
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  /// The folder `name` (parts joined by backslashes) in the test's own, made; its path.
  std::string folder(const std::string& name) {
    std::string path = root_ + "\\" + name;
    std::filesystem::create_directories(path);
    return path;
  }

  /// Writes `text` to `name` in the test's folder (made as needed); its path.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = root_ + "\\" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  /// The folder `name` with a data directory whose postgresql.conf sets nothing.
  std::string installation(const std::string& name) {
    write(name + "\\data\\postgresql.conf", "port = 5432\n");
    return folder(name);
  }

  void addService(const std::string& name, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kServices + name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    added_.push_back(name);
    if (type != REG_NONE) {
      ASSERT_EQ(RegSetValueExA(key, "ImagePath", 0, type, reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size())),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }

  void addImagePath(const std::string& name, const std::string& commandLine, DWORD type = REG_EXPAND_SZ) {
    addService(name, type, commandLine + std::string(1, '\0'));
  }

  void locate(const ConnectionTarget& target = {}) {
    ServerFacts facts;
    POSTGREDATAFILELOCATION(appDir, dataDir, facts, target);
    hbaFile = facts.hbaFile;
  }

  std::string appDir = "stale", dataDir = "stale", hbaFile = "stale";

 private:
  std::vector<std::string> added_;
  std::string root_;
};

TEST_F(ServiceRegistry, TheLastMatchingServiceWins) {
  const std::string old = installation("8.3"), current = installation("DB Server\\PG");
  addImagePath("postgresql-8.3",
               "\"" + old + R"(\bin\pg_ctl.exe" runservice -N "postgresql-8.3" -D ")" + old + "\\data\" -w");
  addImagePath("postgresql-8.4", "\"" + current + R"(\bin\pg_ctl.exe" runservice -D ")" + current + "\\data\" -w",
               REG_SZ);
  locate();
  EXPECT_EQ(appDir, ansiLower(current + "\\bin\\pg_ctl.exe"));
  EXPECT_EQ(dataDir, ansiLower(current + "\\data"));
  EXPECT_EQ(hbaFile, ansiLower(current + "\\data\\pg_hba.conf"));
}

TEST_F(ServiceRegistry, MatchesCaseSensitivelyAnywhereInTheName) {
  const std::string test = installation("Test");
  addImagePath("PostgreSQL-9.0", "\"" + test + R"(\bin\pg_ctl.exe" runservice -D ")" + test + "\\data\"");
  locate();
  EXPECT_EQ(appDir, "");
  EXPECT_EQ(dataDir, "");
  addImagePath("my-postgresql-test", test + R"(\bin\pg_ctl.exe runservice -D )" + test + "\\data");
  locate();
  EXPECT_EQ(appDir, ansiLower(test + "\\bin\\pg_ctl.exe "));
  EXPECT_EQ(dataDir, ansiLower(test + "\\data"));
}

// A long name (Wine refuses the documented longest, 255): the walk's buffer
// must take it whole. It sorts last, so it is the one chosen.
TEST_F(ServiceRegistry, ALongServiceNameIsRead) {
  const std::string longName = std::string(200, 'z') + "postgresql-x64-15";
  const std::string pg = installation("Long");
  addImagePath(longName, "\"" + pg + R"(\bin\pg_ctl.exe" runservice -D ")" + pg + "\\data\"");
  locate();
  EXPECT_EQ(appDir, ansiLower(pg + "\\bin\\pg_ctl.exe"));
  EXPECT_EQ(dataDir, ansiLower(pg + "\\data"));
}

// The server reads the hba_file its configuration sets, through includes, and
// postgresql.auto.conf in its data directory after postgresql.conf.
TEST_F(ServiceRegistry, FollowsTheServersConfiguration) {
  const std::string pg = folder("PG 15");
  const std::string etc = write("PG 15\\etc\\pg_hba.conf", "");
  write("PG 15\\data\\postgresql.conf", "port = 5432\ninclude 'conf.d/site.conf'\n");
  write("PG 15\\data\\conf.d\\site.conf", "hba_file = '" + slashed(etc) + "'\n");
  addImagePath("postgresql-x64-15",
               "\"" + pg + R"(\bin\pg_ctl.exe" runservice -N "postgresql-x64-15" -D ")" + pg + "\\data\" -w");
  locate();
  EXPECT_EQ(hbaFile, etc);

  // -D names a configuration directory whose postgresql.conf names the data directory.
  const std::string other = write("PG 15\\other\\pg_hba.conf", "");
  write("PG 15\\config\\postgresql.conf", "data_directory = '" + slashed(pg) + "/data'\n");
  write("PG 15\\data\\postgresql.auto.conf", "hba_file = '" + slashed(other) + "'\n");
  addImagePath("postgresql-x64-15", "\"" + pg + R"(\bin\pg_ctl.exe" runservice -D ")" + pg + "\\config\" -w");
  locate();
  EXPECT_EQ(hbaFile, other);
  EXPECT_EQ(dataDir, ansiLower(pg + "\\config"));

  write("PG 15\\config\\postgresql.conf", "include 'gone.conf'\n");
  EXPECT_TRUE(throwsError([&] { locate(); },
                          "Can't follow the server's configuration: could not open configuration "
                          "file \"" +
                              ansiLower(pg) + "\\config\\gone.conf\""));
}

TEST_F(ServiceRegistry, AMissingOrEmptyImagePathFindsNothing) {
  addService("postgresql-x64-15", REG_NONE, "");
  locate();
  EXPECT_EQ(appDir, "");
  EXPECT_EQ(dataDir, "");
  addService("postgresql-x64-15", REG_SZ, "");
  locate();
  EXPECT_EQ(appDir, "");
}

TEST_F(ServiceRegistry, AnImagePathThatIsNotTextThrows) {
  const DWORD number = 42;
  const std::string multi = std::string("\"D:\\pg_ctl.exe\"\0-D\0\0", 20);
  for (auto [type, data] : {std::pair<DWORD, std::string>{REG_MULTI_SZ, multi},
                            {REG_DWORD, std::string(reinterpret_cast<const char*>(&number), sizeof number)}}) {
    addService("postgresql-x64-15", type, data);
    EXPECT_TRUE(throwsError([&] { locate(); }, "Invalid registry data type: \"ImagePath\"")) << "type " << type;
  }
}

}  // namespace
}  // namespace pgdynip
