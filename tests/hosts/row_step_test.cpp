// The row step of the host table pass, without a server or a resolver: what a
// row's texts and its look-up's answer come to.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hosts/host_table.h"
#include "hosts/name_batch.h"
#include "system/clock.h"

namespace pgdynip {
namespace {

// kPassTime and kPassStamp are the same moment; the two older stamps fall 1 hour and 25 hours
// before it, on either side of the one day a failed look-up keeps the stored address.
const LocalTime kPassTime{2026, 12, 17, 12, 0, 0, 0};
const char* const kPassStamp = "2026-12-17 12:00:00";
const char* const kAnHourAgo = "2026-12-17 11:00:00";
const char* const kADayAndAnHourAgo = "2026-12-16 11:00:00";
// A row that fails in or before its look-up starts its message with kLookUp; a row whose update
// cannot be made starts it with kUpdate.
const char* const kLookUp = "Can't resolve host IP ";
const char* const kUpdate = "Can't update the row: ";

HostRow row(const char* host, const char* current = "", const char* changed = "", const char* current6 = nullptr) {
  HostRow r{"7", host, "sales", "198.51.100.1", current, changed, std::nullopt, false};
  if (current6) r.currentIp6 = current6;
  return r;
}

// Without an IPv6 address the answer gets an IPv6 failure rather than an empty success, as an
// IPv4-only name gets from the resolver.
BothFamiliesAnswer found(const char* ipv4, const char* ipv6 = nullptr) {
  BothFamiliesAnswer answer;
  answer.ipv4.address = ipv4;
  if (ipv6)
    answer.ipv6.address = ipv6;
  else
    answer.ipv6.failure = "no IPv6 address";
  return answer;
}

BothFamiliesAnswer notFound(const char* why = "Host not found.") {
  BothFamiliesAnswer answer;
  answer.ipv4 = {"0.0.0.0", why};
  answer.ipv6.failure = why;
  return answer;
}

enum Mode { ipv4Only, dualStack, dualStackWithColumn, standby };

// ipv6 is on for both dual-stack modes, but only dualStackWithColumn has current_ip6 to write; now
// is kPassTime in days, against which the age of rec_changed is measured.
RowContext contextFor(Mode mode) {
  RowContext context;
  context.ipv6 = mode == dualStack || mode == dualStackWithColumn;
  context.hasIPv6Column = mode == dualStackWithColumn;
  context.standby = mode == standby;
  context.now = toDays(kPassTime);
  context.timestamp = kPassStamp;
  context.table = "public.dynamicdnshost";
  return context;
}

// The IPv4 update's parameters are, in order: the stored current_ip, which becomes previous_ip,
// the new address, the pass stamp and the id; ipv6Only takes stamp, address, id, and ipv4AndIPv6
// appends the IPv6 address.
RowUpdate ipv4Update(const char* previous, const char* current, const char* id = "7") {
  return {RowUpdate::Shape::ipv4, {previous, current, kPassStamp, id}};
}

TEST(RowStep, OutcomesOfEveryKindOfRow) {
  struct Case {
    const char* name;
    HostRow row;
    BothFamiliesAnswer answer;
    Mode mode;
    AllowedAddresses ipv4, ipv6;
    bool counted;
    bool kept;
    std::optional<RowUpdate> update;
    std::optional<RowFailure> failure;
  };
  // The found address equals previous_ip, so the row is updated but not counted as a change.
  HostRow samePrevious = row("192.0.2.5", "192.0.2.4");
  samePrevious.previousIp = "192.0.2.5";
  // With a NULL id the update is still sent, naming row "0".
  HostRow nullId = row("192.0.2.5");
  nullId.id = "";
  nullId.idIsNull = true;
  HostRow textId = row("192.0.2.5");
  textId.id = "seven";
  // Without previous_ip the entry is still made, but no update is built and the row fails with
  // kUpdate, its third field set.
  HostRow noPreviousIp = row("192.0.2.5");
  noPreviousIp.previousIp.reset();
  // Without rec_changed the age of the stored address cannot be judged, so a failed look-up keeps
  // nothing and fails with kUpdate.
  HostRow noRecChanged = row("gone.example", "192.0.2.9");
  noRecChanged.recChanged.reset();
  // A case with an empty answer has a literal host text, which the row step takes without any
  // look-up; IPv6 texts, stored ones included, come out lowercased.
  const Case cases[] = {
      {"a literal address", row("192.0.2.5", "192.0.2.4"), {}, ipv4Only, {"192.0.2.5@@@sales"}, {}, true, false,
       ipv4Update("192.0.2.4", "192.0.2.5"), std::nullopt},
      {"the address previous_ip holds is no change", samePrevious, {}, ipv4Only, {"192.0.2.5@@@sales"}, {}, false,
       false, ipv4Update("192.0.2.4", "192.0.2.5"), std::nullopt},
      {"http:// and blanks around a name", row(" http://a.example "), found("192.0.2.6"), ipv4Only,
       {"192.0.2.6@@@sales"}, {}, true, false, ipv4Update("", "192.0.2.6"), std::nullopt},
      {"a NULL id names row 0", nullId, {}, ipv4Only, {"192.0.2.5@@@sales"}, {}, true, false,
       ipv4Update("", "192.0.2.5", "0"), std::nullopt},
      {"an id that is no integer", textId, {}, ipv4Only, {"192.0.2.5@@@sales"}, {}, true, false, std::nullopt,
       RowFailure{kLookUp, "Field id holds no 32-bit integer: seven"}},
      {"beside a standby nothing is written or counted", row("192.0.2.5"), {}, standby, {"192.0.2.5@@@sales"}, {},
       false, false, std::nullopt, std::nullopt},
      {"an empty host text", row(""), {}, ipv4Only, {}, {}, false, false, std::nullopt,
       RowFailure{kLookUp, "The host name is empty"}},
      // Refused before any look-up: no last good address is kept for them.
      {"a loopback literal", row("127.0.0.1", "192.0.2.9", kAnHourAgo), {}, ipv4Only, {}, {}, false, false,
       std::nullopt, RowFailure{kLookUp, "The address 127.0.0.1 is a loopback or unspecified address"}},
      {"a numeric text that is no dotted address", row("010.1.2.3", "192.0.2.9", kAnHourAgo), {}, ipv4Only, {}, {},
       false, false, std::nullopt,
       RowFailure{kLookUp, "The host text 010.1.2.3 is a numeric address but no dotted IPv4 address"}},
      // A failed look-up keeps the stored address for a day, and still fails the row.
      {"a failed look-up an hour after the last good one", row("gone.example", "192.0.2.9", kAnHourAgo), notFound(),
       ipv4Only, {"192.0.2.9@@@sales"}, {}, false, true, std::nullopt, RowFailure{kLookUp, "Host not found."}},
      {"a failed look-up a day and an hour after", row("gone.example", "192.0.2.9", kADayAndAnHourAgo), notFound(),
       ipv4Only, {}, {}, false, false, std::nullopt, RowFailure{kLookUp, "Host not found."}},
      {"a stored address that is loopback is not kept", row("gone.example", "127.0.0.2", kAnHourAgo), notFound(),
       ipv4Only, {}, {}, false, false, std::nullopt, RowFailure{kLookUp, "Host not found."}},
      {"a resolver's loopback answer, the name escaped", row("a\nb.example", "192.0.2.9", kAnHourAgo),
       found("127.0.0.1"), ipv4Only, {"192.0.2.9@@@sales"}, {}, false, true, std::nullopt,
       RowFailure{kLookUp, "The address 127.0.0.1 of a\\x0ab.example is a loopback or unspecified address"}},
      // A column the table lacks fails the row where it is first needed.
      {"no previous_ip: the entry stays, nothing counted", noPreviousIp, {}, ipv4Only, {"192.0.2.5@@@sales"}, {},
       false, false, std::nullopt,
       RowFailure{kUpdate, "the table public.dynamicdnshost has no column previous_ip", true}},
      {"no rec_changed for the last good address", noRecChanged, notFound(), ipv4Only, {}, {}, false, false,
       std::nullopt, RowFailure{kUpdate, "the table public.dynamicdnshost has no column rec_changed", true}},
      // Both families.
      {"an IPv6 literal in its canonical form", row("2001:DB8::7"), {}, dualStackWithColumn, {}, {"2001:db8::7@@@sales"},
       false, false, RowUpdate{RowUpdate::Shape::ipv6Only, {kPassStamp, "2001:db8::7", "7"}}, std::nullopt},
      {"an IPv6-only row without the column writes nothing", row("2001:db8::7"), {}, dualStack, {},
       {"2001:db8::7@@@sales"}, false, false, std::nullopt, std::nullopt},
      {"a name of both families", row("two.example", "192.0.2.4"), found("192.0.2.8", "2001:db8::8"),
       dualStackWithColumn, {"192.0.2.8@@@sales"}, {"2001:db8::8@@@sales"}, true, false,
       RowUpdate{RowUpdate::Shape::ipv4AndIPv6, {"192.0.2.4", "192.0.2.8", kPassStamp, "7", "2001:db8::8"}},
       std::nullopt},
      {"a name of both families without the column", row("two.example", "192.0.2.4"),
       found("192.0.2.8", "2001:db8::8"), dualStack, {"192.0.2.8@@@sales"}, {"2001:db8::8@@@sales"}, true, false,
       ipv4Update("192.0.2.4", "192.0.2.8"), std::nullopt},
      {"a link-local literal", row("fe80::1"), {}, dualStackWithColumn, {}, {}, false, false, std::nullopt,
       RowFailure{kLookUp, "The address fe80::1 is a link-local address"}},
      {"':' but no IPv6 address", row("2001:db8::1%lo"), {}, dualStackWithColumn, {}, {}, false, false, std::nullopt,
       RowFailure{kLookUp, "The host text 2001:db8::1%lo holds ':' but is no IPv6 address"}},
      {"a resolver's link-local IPv6 answer keeps both stored addresses",
       row("six.example", "192.0.2.9", kAnHourAgo, "2001:DB8::9"), found("192.0.2.10", "fe80::2"),
       dualStackWithColumn, {"192.0.2.9@@@sales"}, {"2001:db8::9@@@sales"}, false, true, std::nullopt,
       RowFailure{kLookUp, "The address fe80::2 of six.example is a link-local address"}},
      {"without --ipv6 a stored IPv6 address is not kept", row("gone.example", "", kAnHourAgo, "2001:db8::9"),
       notFound(), ipv4Only, {}, {}, false, false, std::nullopt, RowFailure{kLookUp, "Host not found."}},
  };
  // Every case's database part is "sales", which gives a rule, so noRule must stay empty
  // throughout.
  for (const Case& c : cases) {
    const RowOutcome outcome = resolveRow(c.row, c.answer, contextFor(c.mode));
    EXPECT_EQ(entryTexts(outcome.ipv4Entries), c.ipv4) << c.name;
    EXPECT_EQ(entryTexts(outcome.ipv6Entries), c.ipv6) << c.name;
    EXPECT_EQ(outcome.counted, c.counted) << c.name;
    EXPECT_EQ(outcome.keptLastGood, c.kept) << c.name;
    EXPECT_EQ(outcome.update, c.update) << c.name;
    EXPECT_EQ(outcome.failure, c.failure) << c.name;
    EXPECT_FALSE(outcome.noRule) << c.name;
  }
}

// A database part that can give no rule keeps its entry (the regeneration
// leaves it out) and says so once, for the row's first address.
TEST(RowStep, ADatabasePartWithoutARuleIsSaidOnce) {
  // "@names" names a file, so no rule can be made from it; the entries and the update are still
  // produced.
  HostRow fileOfNames = row("two.example");
  fileOfNames.databasename = "@names";
  const RowOutcome outcome =
      resolveRow(fileOfNames, found("192.0.2.8", "2001:db8::8"), contextFor(dualStackWithColumn));
  EXPECT_EQ(entryTexts(outcome.ipv4Entries), AllowedAddresses{"192.0.2.8@@@@names"});
  EXPECT_EQ(entryTexts(outcome.ipv6Entries), AllowedAddresses{"2001:db8::8@@@@names"});
  ASSERT_TRUE(outcome.noRule);
  // One noRule text covers both families and names only the IPv4 address, the row's first.
  EXPECT_TRUE(outcome.noRule->starts_with("No rule for 192.0.2.8: ")) << *outcome.noRule;
  EXPECT_FALSE(outcome.failure);
  EXPECT_TRUE(outcome.update);
}

}  // namespace
}  // namespace pgdynip
