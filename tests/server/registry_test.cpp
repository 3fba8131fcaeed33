// Installation discovery against the real registry of the test's Wine prefix.
// Each test adds its service keys and removes them again.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/installation.h"
#include "common/error.h"
#include "support/expect_error.h"

namespace pgdynip {
namespace {

const char* const kServices = "SYSTEM\\CurrentControlSet\\Services\\";

class ServiceRegistry : public testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& name : added_) RegDeleteKeyA(HKEY_LOCAL_MACHINE, (kServices + name).c_str());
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
};

TEST_F(ServiceRegistry, TheLastMatchingServiceWins) {
  addImagePath("postgresql-8.3", R"("D:\PG\8.3\bin\pg_ctl.exe" runservice -N "postgresql-8.3" -D "D:\PG\8.3\data" -w)");
  addImagePath("postgresql-8.4", R"("E:\DB Server\PG\bin\pg_ctl.exe" runservice -D "E:\DB Server\PG\data" -w)", REG_SZ);
  locate();
  EXPECT_EQ(appDir, R"(e:\db server\pg\bin\pg_ctl.exe)");
  EXPECT_EQ(dataDir, R"(e:\db server\pg\data)");
  EXPECT_EQ(hbaFile, R"(e:\db server\pg\data\pg_hba.conf)");
}

TEST_F(ServiceRegistry, MatchesCaseSensitivelyAnywhereInTheName) {
  addImagePath("PostgreSQL-9.0", R"("D:\PG\bin\pg_ctl.exe" runservice -D "D:\PG\data")");
  locate();
  EXPECT_EQ(appDir, "");
  EXPECT_EQ(dataDir, "");
  addImagePath("my-postgresql-test", R"(D:\Test\bin\pg_ctl.exe runservice -D D:\Test\data)");
  locate();
  EXPECT_EQ(appDir, R"(d:\test\bin\pg_ctl.exe )");
  EXPECT_EQ(dataDir, R"(d:\test\data)");
}

// A long name (Wine refuses the documented longest, 255): the walk's buffer
// must take it whole. It sorts last, so it is the one chosen.
TEST_F(ServiceRegistry, ALongServiceNameIsRead) {
  const std::string longName = std::string(200, 'z') + "postgresql-x64-15";
  addImagePath(longName, R"("D:\Long\bin\pg_ctl.exe" runservice -D "D:\Long\data")");
  locate();
  EXPECT_EQ(appDir, R"(d:\long\bin\pg_ctl.exe)");
  EXPECT_EQ(dataDir, R"(d:\long\data)");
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
