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
  // The rows come in the order the server reads the lines; file_name is there
  // from 16 on, where a line may be in an included file.
  const PgResult result = connection.exec(
      "select r.line_number,r.error,coalesce(pg_catalog.to_jsonb(r)->>'file_name','') "
      "from pg_catalog.pg_hba_file_rules() with ordinality as r "
      "where r.error is not null and r.type is null order by r.ordinality");
  std::vector<RefusedHbaLine> lines;
  for (int row = 0; row < result.rowCount(); ++row)
    lines.push_back(RefusedHbaLine{toInt32OrZero(result.text(row, 0)), result.text(row, 1), result.text(row, 2)});
  return lines;
}

std::string refusalLine(const RefusedHbaLine& line, const std::string& which, const std::string& file) {
  return "The server refuses " + escapedControls(file) + " line " + std::to_string(line.lineNumber) + which + ": " +
         escapedControls(line.error);
}

}  // namespace pgdynip
