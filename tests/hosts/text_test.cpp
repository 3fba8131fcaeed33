// The pure pieces of the host table pass and the resolver: the connection
// string, the host text, the address and message texts.
#include <gtest/gtest.h>

#include <string>

#include "hosts/host_table.h"
#include "hosts/pg_client.h"
#include "hosts/resolver.h"
#include "common/platform.h"

namespace pgdynip {
namespace {

TEST(ConnectionString, KeywordsDefaultsAndQuoting) {
  struct Case {
    const char* user;
    const char* password;
    const char* database;
    const char* host;
    int port;
    const char* expected;
  };
  const Case cases[] = {
      {"", "", "sales", "", 0, "hostaddr='127.0.0.1' port='5432' dbname='sales' user='postgres' password=''"},
      {" \t", "pw", "", "  ", -7, "hostaddr='127.0.0.1' port='5432' dbname='' user='postgres' password='pw'"},
      {"watch", "x", "db", "10.0.0.5", 6543, "hostaddr='10.0.0.5' port='6543' dbname='db' user='watch' password='x'"},
      {"u", "", "d", "db.example", 1, "host='db.example' port='1' dbname='d' user='u' password=''"},
      // Blanks around a host are kept, so it is no longer a dotted address.
      {"u", "", "d", " 10.0.0.5 ", 5432, "host=' 10.0.0.5 ' port='5432' dbname='d' user='u' password=''"},
      // Not dotted addresses: a leading zero, a number above 255, a fifth part.
      {"u", "", "d", "010.0.0.5", 5432, "host='010.0.0.5' port='5432' dbname='d' user='u' password=''"},
      {"u", "", "d", "10.0.0.256", 5432, "host='10.0.0.256' port='5432' dbname='d' user='u' password=''"},
      {"u", "", "d", "1.2.3.4.5", 5432, "host='1.2.3.4.5' port='5432' dbname='d' user='u' password=''"},
      {"o'neil", "it's\\a'", "d b", "h", 5432,
       "host='h' port='5432' dbname='d b' user='o\\'neil' password='it\\'s\\\\a\\''"},
      {" u ", "' port='1", "x' host='evil", "h", 5432,
       "host='h' port='5432' dbname='x\\' host=\\'evil' user=' u ' password='\\' port=\\'1'"},
  };
  // Every connection string ends with the pass's time limits.
  const std::string limits =
      " connect_timeout='10' options='-c lock_timeout=5s -c statement_timeout=30s -c search_path=pg_catalog'";
  // The expected text is streamed on failure so the failing row can be told apart.
  for (const Case& c : cases)
    EXPECT_EQ(connectionString(c.user, c.password, c.database, c.host, c.port), c.expected + limits) << c.expected;
}

// A channel name starts with an ASCII letter or underscore, goes on with letters, digits or
// underscores, and has 1 to 63 bytes. So 64 bytes, a leading digit, any punctuation, a blank, an
// embedded NUL or a non-ASCII byte makes it fail.
TEST(ChannelName, AnIdentifierOfAtMost63Bytes) {
  const std::string longest(63, 'c');
  for (const std::string& good : {std::string("pgdynip"), std::string("_"), std::string("Hosts_2"), longest})
    EXPECT_TRUE(isChannelName(good)) << good;
  for (const std::string& bad : {std::string(), std::string("2hosts"), longest + "c", std::string("a-b"),
                                 std::string("a b"), std::string("a\"b"), std::string("a;"), std::string("caf\xc3\xa9"),
                                 std::string("a$b"), std::string("a\0b", 3)})
    EXPECT_FALSE(isChannelName(bad)) << bad;
  // Quoting wraps the name in double quotes and doubles any double quote inside it: a"b becomes
  // "a""b".
  EXPECT_EQ(quotedIdentifier("Hosts"), "\"Hosts\"");
  EXPECT_EQ(quotedIdentifier("a\"b"), "\"a\"\"b\"");
}

// parseTableName takes exactly two dot-separated parts. Each part has lower-case letters, digits
// or underscores, does not start with a digit, and has at most 63 bytes. A default TableName
// equals public.dynamicdnshost, as the first row shows. Upper case, a third part, an empty part,
// quotes, blanks, a newline, a NUL or a non-ASCII byte all give no value.
TEST(TableName, SchemaDotNameOfPlainLowerCaseParts) {
  const std::string longest(63, 't');
  const std::pair<std::string, TableName> good[] = {
      {"public.dynamicdnshost", TableName()},
      {"clients.hosts_2", {"clients", "hosts_2"}},
      {"_._", {"_", "_"}},
      {longest + "." + longest, {longest, longest}},
  };
  for (const auto& [text, table] : good) EXPECT_EQ(parseTableName(text), table) << text;
  for (const std::string& bad :
       {std::string(), std::string("dynamicdnshost"), std::string(".t"), std::string("s."), std::string("a.b.c"),
        std::string("Public.t"), std::string("s.T"), std::string("2s.t"), std::string("s.2t"), longest + "t.t",
        std::string("s.t;drop"), std::string("s.\"t\""), std::string("s. t"), std::string("s.t\n"),
        std::string("s.t\0x", 5), std::string("s.caf\xc3\xa9")})
    EXPECT_FALSE(parseTableName(bad).has_value()) << bad;
  // Both parts are quoted separately. The default table's text drops its schema, while another
  // table shows as schema.name.
  EXPECT_EQ(quotedTableName(TableName()), "\"public\".\"dynamicdnshost\"");
  EXPECT_EQ(tableNameText(TableName()), "dynamicdnshost");
  EXPECT_EQ(tableNameText({"clients", "hosts_2"}), "clients.hosts_2");
}

TEST(HostText, TrimsThenRemovesTheFirstLowerCaseScheme) {
  const std::pair<const char*, const char*> cases[] = {
      {"web.example", "web.example"},
      {" \t http://web.example \r\n", "web.example"},
      {"HTTP://web.example", "HTTP://web.example"},
      {"http://http://web.example", "http://web.example"},
      {"web.example/http://", "web.example/"},
      {"http:// web.example", " web.example"},  // not trimmed again
      {"   ", ""},
      {"http://", ""},
  };
  for (const auto& [row, expected] : cases) EXPECT_EQ(hostText(row), expected) << row;
}

TEST(ResolverTexts, AddressAndName) {
  EXPECT_EQ(dottedAddress(0), "0.0.0.0");
  EXPECT_EQ(dottedAddress(static_cast<int>(0xC0A8010Au)), "192.168.1.10");
  EXPECT_EQ(dottedAddress(-1), "255.255.255.255");
  EXPECT_EQ(dottedAddress(0x0A000001), "10.0.0.1");

  // The name is cut to 255 bytes and ends at its first NUL, so "ab\0cd" gives "ab".
  EXPECT_EQ(resolverName(std::string(300, 'a')), std::string(255, 'a'));
  EXPECT_EQ(resolverName("short"), "short");
  EXPECT_EQ(resolverName(std::string("ab\0cd", 5)), "ab");
}

TEST(TimestampText, FixedWidthLocalTime) {
  // The year is padded to four digits and the other fields to two. The seventh field (999) does
  // not appear.
  EXPECT_EQ(timestampText({2024, 3, 1, 4, 5, 0, 999}), "2024-03-01 04:05:00");
  EXPECT_EQ(timestampText({987, 12, 31, 23, 59, 59, 0}), "0987-12-31 23:59:59");
}

// Only the form YYYY-MM-DD HH:MM:SS is read, with an optional fraction that needs at least one
// digit and is not shown again. Other orders, a zone offset, month 13, hour 24 and a bare trailing
// dot are all refused.
TEST(TimestampText, ReadsTheServersIsoForm) {
  const std::optional<LocalTime> whole = parseTimestampText("2024-03-01 14:05:09");
  ASSERT_TRUE(whole);
  EXPECT_EQ(timestampText(*whole), "2024-03-01 14:05:09");
  const std::optional<LocalTime> fraction = parseTimestampText("2024-03-01 14:05:09.123456");
  ASSERT_TRUE(fraction);
  EXPECT_EQ(timestampText(*fraction), "2024-03-01 14:05:09");
  for (const char* no : {"", "2024-03-01", "01/03/2024 14:05:09", "2024-03-01 14:05:09+01", "2024-13-01 14:05:09",
                         "2024-03-01 24:00:00", "2024-03-01 14:05:09.", "Fri Mar 01 14:05:09 2024"})
    EXPECT_FALSE(parseTimestampText(no)) << no;
}

}  // namespace
}  // namespace pgdynip
