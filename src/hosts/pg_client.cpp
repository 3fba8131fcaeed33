#include "hosts/pg_client.h"

// Only the types of libpq's functions are taken from its header; nothing links
// the library. (Debian's pg_config_ext.h, which it pulls in, types 64-bit large
// object offsets for Linux only; none of those functions is used here.)
#include <libpq-fe.h>

#include <memory>

#include "common/error.h"
#include "common/text.h"
#include "hosts/dynamic_library.h"

namespace pgdynip {

namespace {

struct Libpq {
  decltype(&PQconnectdb) connectdb;
  decltype(&PQstatus) status;
  decltype(&PQerrorMessage) errorMessage;
  decltype(&PQsetNoticeProcessor) setNoticeProcessor;
  decltype(&PQexec) exec;
  decltype(&PQexecParams) execParams;
  decltype(&PQresultStatus) resultStatus;
  decltype(&PQresultErrorMessage) resultErrorMessage;
  decltype(&PQntuples) ntuples;
  decltype(&PQfnumber) fnumber;
  decltype(&PQgetvalue) getvalue;
  decltype(&PQgetisnull) getisnull;
  decltype(&PQclear) clear;
  decltype(&PQfinish) finish;
};

template <typename Function>
bool bind(const DynamicLibrary& library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(library.symbol(name));
  return function != nullptr;
}

bool bindAll(const DynamicLibrary& library, Libpq& pq) {
  return bind(library, "PQconnectdb", pq.connectdb) && bind(library, "PQstatus", pq.status) &&
         bind(library, "PQerrorMessage", pq.errorMessage) &&
         bind(library, "PQsetNoticeProcessor", pq.setNoticeProcessor) && bind(library, "PQexec", pq.exec) &&
         bind(library, "PQexecParams", pq.execParams) && bind(library, "PQresultStatus", pq.resultStatus) &&
         bind(library, "PQresultErrorMessage", pq.resultErrorMessage) && bind(library, "PQntuples", pq.ntuples) &&
         bind(library, "PQfnumber", pq.fnumber) && bind(library, "PQgetvalue", pq.getvalue) &&
         bind(library, "PQgetisnull", pq.getisnull) && bind(library, "PQclear", pq.clear) &&
         bind(library, "PQfinish", pq.finish);
}

Libpq pq;

// Loads on the first call that succeeds and keeps the library until the program
// ends; a failed attempt is tried again on the next connection.
void loadClientLibrary(const std::string& serverBinDir) {
  static std::unique_ptr<DynamicLibrary> loaded;
  if (loaded) return;
  const std::vector<std::string> names = clientLibraryCandidates(serverBinDir);
  for (const std::string& name : names) {
    std::unique_ptr<DynamicLibrary> library = DynamicLibrary::open(name);
    if (library && bindAll(*library, pq)) {
      loaded = std::move(library);
      return;
    }
  }
  std::string tried;
  for (const std::string& name : names) tried += (tried.empty() ? "" : ", ") + name;
  throw Error("None of the dynamic libraries can be found: " + tried);
}

void discardNotice(void* /*arg*/, const char* /*message*/) {}

}  // namespace

PgResult::~PgResult() {
  if (result_ != nullptr) pq.clear(result_);
}

int PgResult::rowCount() const { return pq.ntuples(result_); }

int PgResult::column(const char* name) const { return pq.fnumber(result_, name); }

std::string PgResult::text(int row, int column) const { return pq.getvalue(result_, row, column); }

bool PgResult::isNull(int row, int column) const { return pq.getisnull(result_, row, column) != 0; }

PgConnection::PgConnection(const std::string& conninfo, const std::string& serverBinDir) {
  loadClientLibrary(serverBinDir);
  conn_ = pq.connectdb(conninfo.c_str());
  if (conn_ == nullptr) throw Error("SQL Error: out of memory");
  if (pq.status(conn_) != CONNECTION_OK) {
    std::string message = "SQL Error: " + trimmed(pq.errorMessage(conn_));
    pq.finish(conn_);
    throw Error(message);
  }
  pq.setNoticeProcessor(conn_, discardNotice, nullptr);
}

PgConnection::~PgConnection() { pq.finish(conn_); }

PgResult PgConnection::exec(const std::string& sql) { return checked(pq.exec(conn_, sql.c_str())); }

PgResult PgConnection::execParams(const std::string& sql, const std::vector<std::string>& values) {
  std::vector<const char*> texts;
  for (const std::string& value : values) texts.push_back(value.c_str());
  return checked(pq.execParams(conn_, sql.c_str(), static_cast<int>(texts.size()), nullptr, texts.data(), nullptr,
                               nullptr, 0));
}

PgResult PgConnection::checked(pg_result* result) {
  PgResult owner(result);
  if (result == nullptr) throw Error("SQL Error: " + trimmed(pq.errorMessage(conn_)));
  const ExecStatusType status = pq.resultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw Error("SQL Error: " + trimmed(pq.resultErrorMessage(result)));
  return owner;
}

}  // namespace pgdynip
