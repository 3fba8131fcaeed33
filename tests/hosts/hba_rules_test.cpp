// The server's word on its pg_hba.conf, asked of the hosts_cluster fixture's
// server about lines written by hand into its file (put back after each case).
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "hosts/hba_rules.h"
#include "hosts/host_table.h"
#include "hosts/pg_client.h"
#include "common/error.h"
#include "common/platform.h"
#include "support/test_cluster.h"

namespace pgdynip {
namespace {

std::string connectionAs(const std::string& user, const std::string& password) {
  return connectionString(user, password, "postgres", "127.0.0.1", testCluster().port);
}



// The cluster's pg_hba.conf, written by hand for a case and put back as it was.
class HandWrittenLines {
 public:
  explicit HandWrittenLines(const std::string& lines) {
    PgConnection admin(connectionAs("postgres", testCluster().password), testCluster().serverBinDir);
    // Under Wine the server's Linux path is on drive Z:.
    path_ = (kPathDelimiter == '\\' ? "Z:" : "") + admin.exec("show hba_file").text(0, 0);
    std::ifstream in(path_, std::ios::binary);
    original_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    write(original_ + lines);
  }
  ~HandWrittenLines() { write(original_); }
  int linesBefore() const {
    int count = 0;
    for (char c : original_) count += c == '\n' ? 1 : 0;
    return count;
  }

 private:
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary | std::ios::trunc) << text; }
  std::string path_, original_;
};

TEST(HbaRules, TheServerNamesEachLineItRefuses) {
  PgConnection admin(connectionAs("postgres", testCluster().password), testCluster().serverBinDir);
  EXPECT_TRUE(refusedHbaLines(admin).empty());
  {
    // The hostssl line, on a server without SSL, is listed with an error and loaded.
    HandWrittenLines lines("host all all 1.2.3.4/99 md5\nhostssl all all 127.0.0.1/32 md5\n"
                           "host all all 127.0.0.1/32 nosuchmethod\n");
    ASSERT_EQ(admin.exec("select count(*) from pg_hba_file_rules where error is not null").text(0, 0), "3");
    const std::vector<RefusedHbaLine> refused = refusedHbaLines(admin);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].lineNumber, lines.linesBefore() + 1);
    EXPECT_EQ(refusalLine(refused[0]), "The server refuses pg_hba.conf line " +
                                           std::to_string(lines.linesBefore() + 1) +
                                           ": invalid CIDR mask in address \"1.2.3.4/99\"");
    EXPECT_EQ(refused[1].lineNumber, lines.linesBefore() + 3);
    EXPECT_NE(refused[1].error.find("nosuchmethod"), std::string::npos) << refused[1].error;
  }
  EXPECT_TRUE(refusedHbaLines(admin).empty());
}

TEST(HbaRules, ASuperuserOrAGrantedLoginMayAsk) {
  PgConnection admin(connectionAs("postgres", testCluster().password), testCluster().serverBinDir);
  EXPECT_TRUE(mayAskAboutHbaFile(admin));
  admin.exec("drop role if exists hba_asker; create role hba_asker login password 'pw'");
  {
    PgConnection plain(connectionAs("hba_asker", "pw"), testCluster().serverBinDir);
    EXPECT_FALSE(mayAskAboutHbaFile(plain));
    EXPECT_THROW(refusedHbaLines(plain), Error);
  }
  admin.exec("grant execute on function pg_hba_file_rules() to hba_asker");
  PgConnection granted(connectionAs("hba_asker", "pw"), testCluster().serverBinDir);
  EXPECT_TRUE(mayAskAboutHbaFile(granted));
  HandWrittenLines lines("host all all 1.2.3.4/99 md5\n");
  EXPECT_EQ(refusedHbaLines(granted).size(), 1u);
  admin.exec("revoke execute on function pg_hba_file_rules() from hba_asker; drop role hba_asker");
}

}  // namespace
}  // namespace pgdynip
