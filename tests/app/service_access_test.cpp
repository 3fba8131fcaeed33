// Which folder access lists let ordinary users add files: the check register
// makes of the program's folder and of a log folder it finds. Wine keeps no
// access lists, so the cases are entries as a real folder's DACL holds them.
#include "app/service_access.h"

#include <gtest/gtest.h>

namespace pgdynip {
namespace {

const std::string kUsers = "S-1-5-32-545";
const std::uint32_t kReadExecute = 0x1200a9;
const std::uint32_t kFullControl = 0x1f01ff;

TEST(OrdinaryUsersMayWrite, WeighsAllowingEntriesOnTheFolderItselfForTheOrdinaryGroups) {
  struct Case {
    const char* what;
    std::vector<AccessEntry> entries;
    bool mayWrite;
  } cases[] = {
      {"none", {}, false},
      {"Program Files: users read and run",
       {{true, false, kFullControl, "S-1-5-18"}, {true, false, kFullControl, "S-1-5-32-544"},
        {true, false, kReadExecute, kUsers}},
       false},
      {"ProgramData: users add files and folders", {{true, false, kReadExecute | 0x6, kUsers}}, true},
      {"add a folder only (a .local folder)", {{true, false, 0x4, "S-1-5-11"}}, true},
      {"Everyone full control", {{true, false, kFullControl, "S-1-1-0"}}, true},
      {"INTERACTIVE generic write", {{true, false, 0x40000000, "S-1-5-4"}}, true},
      {"Guests generic all", {{true, false, 0x10000000, "S-1-5-32-546"}}, true},
      {"Users change the access list", {{true, false, 0x40000, kUsers}}, true},
      {"Users take ownership", {{true, false, 0x80000, kUsers}}, true},
      {"for the children only", {{true, true, kFullControl, kUsers}}, false},
      {"a deny entry", {{false, false, kFullControl, kUsers}}, false},
      {"another account", {{true, false, kFullControl, "S-1-5-21-1-2-3-1001"}}, false},
      {"a look-alike SID", {{true, false, kFullControl, "S-1-5-32-5450"}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ordinaryUsersMayWrite(c.entries), c.mayWrite) << c.what;
}

}  // namespace
}  // namespace pgdynip
