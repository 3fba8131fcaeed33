#include "hosts/host_table.h"

#include <exception>

#include <stdio.h>

#include "hosts/name_batch.h"
#include "hosts/pg_client.h"
#include "system/clock.h"
#include "system/console.h"
#include "common/allowed_address.h"
#include "common/error.h"
#include "common/text.h"

namespace pgdynip {

namespace {

const char* const kSelect = "select * from dynamicdnshost where active='t'";
// The values travel as parameters, never inside the statement text.
const char* const kUpdate =
    "update dynamicdnshost set previous_ip=$1,current_ip=$2,rec_changed=$3::timestamp where id=$4";

std::string quotedValue(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// Read through the clock seam: std::localtime looks at the time zone file again
// on every call (a file system call per row), the seam's reads do not.
std::string localTimestampText() { return timestampText(localNow()); }

// One row of the select; a column the table lacks fails the row where it is
// first read.
class HostRow {
 public:
  HostRow(const PgResult& rows, int row) : rows_(rows), row_(row) {}

  std::string text(const char* name) const { return rows_.text(row_, columnOf(name)); }

  // NULL reads as 0; any other value that is no 32-bit integer would name the
  // wrong row in the update, so it fails the row.
  int id() const {
    const int column = columnOf("id");
    if (rows_.isNull(row_, column)) return 0;
    const std::string value = rows_.text(row_, column);
    const int number = toInt32OrZero(value);
    if (number == 0 && trimmed(value) != "0") throw Error("Field id holds no 32-bit integer: " + value);
    return number;
  }

 private:
  int columnOf(const char* name) const {
    const int column = rows_.column(name);
    if (column < 0) throw Error(std::string("Field ") + name + " not found");
    return column;
  }

  const PgResult& rows_;
  int row_;
};

bool needsLookUp(const std::string& PDYNHOSTNAME) { return !PDYNHOSTNAME.empty() && !isDottedIPv4(PDYNHOSTNAME); }

// lookUp is the answer for the row's name, looked up before the rows are handled.
std::string addressOf(const std::string& PDYNHOSTNAME, const NameAnswer& lookUp) {
  if (PDYNHOSTNAME.empty()) throw Error("The host name is empty");
  // Only a real dotted address is taken as it stands; names such as
  // 123.example.com go to the resolver.
  if (isDottedIPv4(PDYNHOSTNAME)) return PDYNHOSTNAME;
  if (!lookUp.failure.empty()) throw Error(lookUp.failure);
  return lookUp.address;
}

// The answers for the rows' names, by row, several look-ups in flight at once; a
// row that needs no look-up (or cannot name its host) gets an empty answer and
// fails or passes in its own handling.
std::vector<NameAnswer> lookUpRowNames(const PgResult& rows, size_t inFlight) {
  std::vector<std::string> names;
  std::vector<size_t> askingRows;
  for (int row = 0; row < rows.rowCount(); ++row) {
    try {
      std::string name = hostText(HostRow(rows, row).text("dynhostname"));
      if (!needsLookUp(name)) continue;
      names.push_back(std::move(name));
      askingRows.push_back(static_cast<size_t>(row));
    } catch (const Error&) {
      // No dynhostname column: the row's own handling reports it.
    }
  }
  std::vector<NameAnswer> answers = resolveNames(names, inFlight);
  std::vector<NameAnswer> byRow(static_cast<size_t>(rows.rowCount()));
  for (size_t i = 0; i < askingRows.size(); ++i) byRow[askingRows[i]] = std::move(answers[i]);
  return byRow;
}

void synchroniseRow(PgConnection& PCONN, const HostRow& row, const NameAnswer& lookUp, AllowedAddresses& PIPLIST,
                    int& PREALCHANGECNT) {
  const std::string PIPADDR = addressOf(hostText(row.text("dynhostname")), lookUp);
  PIPLIST.push_back(makeAllowedAddress(PIPADDR, row.text("databasename")));
  if (row.text("previous_ip") != PIPADDR) ++PREALCHANGECNT;
  const std::string previousIp = row.text("current_ip");
  const std::string id = std::to_string(row.id());
  PCONN.send(kUpdate, {previousIp, PIPADDR, localTimestampText(), id});
}

// A row's failure before its update went out, or whether the update went out.
struct RowReport {
  bool updateSent = false;
  std::string failure;
};

}  // namespace

bool READHOSTFROMDB(AllowedAddresses& PIPLIST, const std::string& PUSERNAME, const std::string& PPASSWORD,
                    const std::string& PDATABASE, const std::string& PHOSTNAME, int PPORT, int& PREALCHANGECNT,
                    const std::string& serverBinDir, LineSink& output, size_t lookUpsInFlight) {
  PREALCHANGECNT = 0;
  try {
    PgConnection PCONN(connectionString(PUSERNAME, PPASSWORD, PDATABASE, PHOSTNAME, PPORT), serverBinDir);
    const PgResult PZQUERY = PCONN.exec(kSelect);
    const std::vector<NameAnswer> lookUps = lookUpRowNames(PZQUERY, lookUpsInFlight);
    // Every update goes out before any answer is read, so the pass does not wait
    // for the server's commits one by one; each update still commits on its own.
    // The failed rows' lines follow in the table's order.
    std::vector<RowReport> reports(static_cast<size_t>(PZQUERY.rowCount()));
    for (int row = 0; row < PZQUERY.rowCount(); ++row) {
      RowReport& report = reports[static_cast<size_t>(row)];
      try {
        synchroniseRow(PCONN, HostRow(PZQUERY, row), lookUps[static_cast<size_t>(row)], PIPLIST, PREALCHANGECNT);
        report.updateSent = true;
      } catch (const Error& e) {
        report.failure = e.what();
      }
    }
    for (RowReport& report : reports) {
      if (report.updateSent) {
        try {
          PCONN.takeAnswer();
        } catch (const Error& e) {
          report.failure = e.what();
        }
      }
      if (!report.failure.empty()) output.writeLine("Can't resolve host IP " + report.failure);
    }
    return true;
  } catch (const std::exception& e) {
    output.writeLine(std::string("Connection failed ") + e.what());
    return false;
  }
}

std::string connectionString(const std::string& PUSERNAME, const std::string& PPASSWORD, const std::string& PDATABASE,
                             const std::string& PHOSTNAME, int PPORT) {
  const std::string host = isBlank(PHOSTNAME) ? "127.0.0.1" : PHOSTNAME;
  const std::string user = isBlank(PUSERNAME) ? "postgres" : PUSERNAME;
  const int port = PPORT < 1 ? 5432 : PPORT;
  return (isDottedIPv4(host) ? "hostaddr=" : "host=") + quotedValue(host) +
         " port=" + quotedValue(std::to_string(port)) + " dbname=" + quotedValue(PDATABASE) +
         " user=" + quotedValue(user) + " password=" + quotedValue(PPASSWORD);
}

std::string hostText(std::string_view dynhostname) { return withoutFirst(trimmed(dynhostname), "http://"); }

std::string timestampText(const LocalTime& time) {
  char text[80];
  snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour, time.minute,
           time.second);
  return text;
}

}  // namespace pgdynip
