#include "hosts/hba_rules.h"

#include "common/text.h"

namespace pgdynip {

bool mayAskAboutHbaFile(PgConnection& connection) {
  return connection
             .exec("select coalesce(has_function_privilege(to_regprocedure('pg_catalog.pg_hba_file_rules()'),"
                   "'EXECUTE'),false)")
             .text(0, 0) == "t";
}

std::vector<RefusedHbaLine> refusedHbaLines(PgConnection& connection) {
  // The function, not the view: a grant on the function alone is enough for it.
  // A line the server refuses has no type; one listed with an error and its type
  // is still loaded (a hostssl line on a server without SSL: it cannot match).
  const PgResult result = connection.exec(
      "select line_number,error from pg_catalog.pg_hba_file_rules() where error is not null and type is null "
      "order by line_number");
  std::vector<RefusedHbaLine> lines;
  for (int row = 0; row < result.rowCount(); ++row)
    lines.push_back(RefusedHbaLine{toInt32OrZero(result.text(row, 0)), result.text(row, 1)});
  return lines;
}

std::string refusalLine(const RefusedHbaLine& line, const std::string& which) {
  return "The server refuses pg_hba.conf line " + std::to_string(line.lineNumber) + which + ": " +
         escapedControls(line.error);
}

}  // namespace pgdynip
