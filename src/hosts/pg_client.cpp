#include "hosts/pg_client.h"

// Only the types of libpq's functions are taken from its header; nothing links
// the library. (Debian's pg_config_ext.h, which it pulls in, types 64-bit large
// object offsets for Linux only; none of those functions is used here.)
#include <chrono>
#include <algorithm>
#include <libpq-fe.h>
#include <memory>

#include "hosts/dynamic_library.h"
#include "system/service_notify.h"
#include "system/socket_wait.h"
#include "common/error.h"
#include "common/text.h"

namespace pgdynip {

namespace {

struct Libpq {
  decltype(&PQconnectdb) connectdb;
  decltype(&PQstatus) status;
  decltype(&PQerrorMessage) errorMessage;
  decltype(&PQsetNoticeProcessor) setNoticeProcessor;
  decltype(&PQresultStatus) resultStatus;
  decltype(&PQresultErrorMessage) resultErrorMessage;
  decltype(&PQresultErrorField) resultErrorField;
  decltype(&PQntuples) ntuples;
  decltype(&PQfnumber) fnumber;
  decltype(&PQgetvalue) getvalue;
  decltype(&PQgetisnull) getisnull;
  decltype(&PQclear) clear;
  decltype(&PQfinish) finish;
  decltype(&PQsendQueryParams) sendQueryParams;
  decltype(&PQgetResult) getResult;
  decltype(&PQconsumeInput) consumeInput;
  decltype(&PQisBusy) isBusy;
  decltype(&PQsendQuery) sendQuery;
  decltype(&PQsetnonblocking) setnonblocking;
  decltype(&PQflush) flush;
  decltype(&PQsocket) socket;
  decltype(&PQnotifies) notifies;
  decltype(&PQfreemem) freemem;
  // Since PostgreSQL 14; null with an older library.
  decltype(&PQenterPipelineMode) enterPipelineMode;
  decltype(&PQexitPipelineMode) exitPipelineMode;
  decltype(&PQpipelineSync) pipelineSync;
};

template <typename Function>
bool bind(const DynamicLibrary& library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(librarySymbol(library, name));
  return function != nullptr;
}

// All three or none: a library without them still serves, one statement at a time.
void bindPipeline(const DynamicLibrary& library, Libpq& pq) {
  if (!bind(library, "PQenterPipelineMode", pq.enterPipelineMode) ||
      !bind(library, "PQexitPipelineMode", pq.exitPipelineMode) || !bind(library, "PQpipelineSync", pq.pipelineSync))
    pq.enterPipelineMode = nullptr;
}

bool bindAll(const DynamicLibrary& library, Libpq& pq) {
  const bool bound = bind(library, "PQconnectdb", pq.connectdb) && bind(library, "PQstatus", pq.status) &&
                     bind(library, "PQerrorMessage", pq.errorMessage) &&
                     bind(library, "PQsetNoticeProcessor", pq.setNoticeProcessor) && bind(library, "PQresultStatus", pq.resultStatus) &&
                     bind(library, "PQresultErrorMessage", pq.resultErrorMessage) &&
                     bind(library, "PQresultErrorField", pq.resultErrorField) &&
                     bind(library, "PQntuples", pq.ntuples) && bind(library, "PQfnumber", pq.fnumber) &&
                     bind(library, "PQgetvalue", pq.getvalue) && bind(library, "PQgetisnull", pq.getisnull) &&
                     bind(library, "PQclear", pq.clear) && bind(library, "PQfinish", pq.finish) &&
                     bind(library, "PQsendQueryParams", pq.sendQueryParams) &&
                     bind(library, "PQgetResult", pq.getResult) && bind(library, "PQconsumeInput", pq.consumeInput) &&
                     bind(library, "PQisBusy", pq.isBusy) && bind(library, "PQsendQuery", pq.sendQuery) &&
                     bind(library, "PQsetnonblocking", pq.setnonblocking) && bind(library, "PQflush", pq.flush) &&
                     bind(library, "PQsocket", pq.socket) && bind(library, "PQnotifies", pq.notifies) &&
                     bind(library, "PQfreemem", pq.freemem);
  if (bound) bindPipeline(library, pq);
  return bound;
}

Libpq pq;

// Loads on the first call that succeeds and keeps the library until the program
// ends; a failed attempt is tried again on the next connection.
void loadClientLibrary(const std::string& serverBinDir) {
  static DynamicLibrary loaded;
  if (loaded.isOpen()) return;
  const std::vector<std::string> names = clientLibraryCandidates(serverBinDir);
  for (const std::string& name : names) {
    DynamicLibrary library = openLibrary(name);
    if (library.isOpen() && bindAll(library, pq)) {
      loaded = std::move(library);
      return;
    }
  }
  std::string tried;
  for (const std::string& name : names) tried += (tried.empty() ? "" : ", ") + name;
  throw Error("None of the dynamic libraries can be found: " + tried);
}

void discardNotice(void* /*arg*/, const char* /*message*/) {}

// How much a pass queues in the client library's output buffer before it waits
// for the socket to take it. A send that the socket does not take whole moves
// the rest of the buffer to its start, so a buffer holding every update of a
// large table would cost its whole length on each attempt.
constexpr size_t kQueuedLimit = 64 * 1024;

// The least a statement's answer and its sync's take on the wire: parse, bind,
// description, command and ready messages (30 bytes), or an error and ready.
constexpr int kLeastAnswerBytes = 24;
// The most a wait for answers asks to have arrived before it ends: at one
// answer per commit, a wake-up per answer would cost more than the answers.
constexpr int kAnswersBatchBytes = 4096;

// About the bytes of one statement and its sync in the output buffer.
size_t queuedBytes(const std::string& sql, const std::vector<std::string>& values) {
  size_t bytes = sql.size() + 64;
  for (const std::string& value : values) bytes += value.size() + 4;
  return bytes;
}

// The values as libpq takes them: pointers into the strings, which must outlive them.
std::vector<const char*> textPointers(const std::vector<std::string>& values) {
  std::vector<const char*> texts;
  for (const std::string& value : values) texts.push_back(value.c_str());
  return texts;
}

}  // namespace

PgResult::~PgResult() {
  if (result_ != nullptr) pq.clear(result_);
}

int PgResult::rowCount() const { return pq.ntuples(result_); }

int PgResult::column(const char* name) const {
  for (const auto& [known, index] : columns_)
    if (known == name) return index;
  const int index = pq.fnumber(result_, name);
  columns_.emplace_back(name, index);
  return index;
}

std::string PgResult::text(int row, int column) const { return pq.getvalue(result_, row, column); }

bool PgResult::isNull(int row, int column) const { return pq.getisnull(result_, row, column) != 0; }

PgConnection::PgConnection(const std::string& conninfo, const std::string& serverBinDir,
                           std::chrono::milliseconds answerWaitLimit)
    : answerWaitLimit_(answerWaitLimit) {
  loadClientLibrary(serverBinDir);
  conn_ = pq.connectdb(conninfo.c_str());
  if (conn_ == nullptr) throw Error("SQL Error: out of memory");
  // Without blocking, a send to a server that reads nothing never waits: what
  // the socket does not take stays in the library's buffer until awaitResult.
  if (pq.status(conn_) != CONNECTION_OK || pq.setnonblocking(conn_, 1) != 0) {
    std::string message = "SQL Error: " + trimmed(pq.errorMessage(conn_));
    pq.finish(conn_);
    throw Error(message);
  }
  pq.setNoticeProcessor(conn_, discardNotice, nullptr);
}

PgConnection::~PgConnection() { pq.finish(conn_); }

PgResult PgConnection::exec(const std::string& sql) {
  dropAnswers();
  failWhenLost();
  if (pq.sendQuery(conn_, sql.c_str()) != 1) throw Error("SQL Error: " + trimmed(pq.errorMessage(conn_)));
  return collect();
}

PgResult PgConnection::execParams(const std::string& sql, const std::vector<std::string>& values) {
  dropAnswers();
  return runParams(sql, values);
}

PgResult PgConnection::runParams(const std::string& sql, const std::vector<std::string>& values) {
  failWhenLost();
  const std::vector<const char*> texts = textPointers(values);
  if (pq.sendQueryParams(conn_, sql.c_str(), static_cast<int>(texts.size()), nullptr, texts.data(), nullptr, nullptr,
                         0) != 1)
    throw Error("SQL Error: " + trimmed(pq.errorMessage(conn_)));
  return collect();
}

PgResult PgConnection::collect() {
  // A statement that gives no result at all failed in the library (a lost connection).
  pg_result* first = nextResult();
  if (first == nullptr) throw Error("SQL Error: " + trimmed(pq.errorMessage(conn_)));
  PgResult kept(first);
  Failure failure = failureOf(first);
  while (pg_result* result = nextResult()) {
    PgResult next(result);
    if (!failure.text.empty()) continue;
    failure = failureOf(result);
    kept = std::move(next);
  }
  throwFailure(failure);
  return kept;
}

void PgConnection::throwFailure(const Failure& failure) {
  if (failure.sqlState.empty() && !failure.text.empty()) throw Error(failure.text);
  if (!failure.text.empty()) throw SqlError(failure.text, failure.sqlState);
}

void PgConnection::send(const std::string& sql, const std::vector<std::string>& values) {
  if (pq.enterPipelineMode == nullptr) {
    Failure failure;
    try {
      runParams(sql, values);
    } catch (const SqlError& e) {
      failure = {e.what(), e.sqlState()};
    } catch (const Error& e) {
      failure.text = e.what();
    }
    keptAnswers_.push_back(failure);
    return;
  }
  failWhenLost();
  if (!pipelined_) {
    if (pq.enterPipelineMode(conn_) != 1) throw Error("SQL Error: " + trimmed(pq.errorMessage(conn_)));
    pipelined_ = true;
  }
  const std::vector<const char*> texts = textPointers(values);
  // The sync after each statement ends its transaction, so a failure stays its own.
  if (pq.sendQueryParams(conn_, sql.c_str(), static_cast<int>(texts.size()), nullptr, texts.data(), nullptr, nullptr,
                         0) != 1)
    throw Error("SQL Error: " + trimmed(pq.errorMessage(conn_)));
  if (pq.pipelineSync(conn_) != 1) throw Error("SQL Error: " + trimmed(pq.errorMessage(conn_)));
  ++unanswered_;
  queued_ += queuedBytes(sql, values);
  if (queued_ >= kQueuedLimit) sendQueued();
}

void PgConnection::sendQueued() {
  queued_ = 0;
  const auto deadline = std::chrono::steady_clock::now() + answerWaitLimit_;
  // Reading the answers that came meanwhile keeps the server reading: one that
  // cannot send its answers takes no more statements. A failure to send or to
  // read leaves the connection bad, and the next statement or answer reports it.
  for (int unsent = pq.flush(conn_); unsent == 1; unsent = pq.flush(conn_)) {
    // consumeInput sends what the socket takes now before it reads.
    if (waitForServer(deadline, true) == SocketWait::failed || pq.consumeInput(conn_) != 1) return;
  }
}

void PgConnection::takeAnswer() {
  if (!pipelined_) {
    if (keptAnswers_.empty()) throw Error("No statement waits for its answer");
    const Failure failure = keptAnswers_.front();
    keptAnswers_.pop_front();
    throwFailure(failure);
    return;
  }
  if (unanswered_ == 0) throw Error("No statement waits for its answer");
  --unanswered_;
  // A statement's answer is its result, a null that ends it, then the result of
  // its sync. A lost connection ends with nulls alone.
  Failure failure;
  bool answered = false;
  for (int nulls = 0; nulls < 2;) {
    pg_result* result = nextResult();
    if (result == nullptr) {
      ++nulls;
      continue;
    }
    const PgResult owner(result);
    nulls = 0;
    if (pq.resultStatus(result) == PGRES_PIPELINE_SYNC) break;
    if (!answered) failure = failureOf(result);
    answered = true;
  }
  if (!answered) failure = {"SQL Error: " + trimmed(pq.errorMessage(conn_)), ""};
  throwFailure(failure);
}

void PgConnection::awaitResult() {
  failWhenLost();
  const auto deadline = std::chrono::steady_clock::now() + answerWaitLimit_;
  // Answers already read are taken before anything is sent or read: a send per
  // answer would move the rest of the output buffer each time. Then what has
  // come is read, and only then the socket waited on.
  while (pq.isBusy(conn_) != 0) {
    const int unsent = pq.flush(conn_);
    // A failure to send or to read leaves the connection bad: the next
    // getResult then reports it at once.
    if (unsent < 0 || pq.consumeInput(conn_) != 1 || pq.isBusy(conn_) == 0) return;
    if (waitForServer(deadline, unsent == 1) == SocketWait::failed) return;
  }
}

SocketWait PgConnection::waitForServer(std::chrono::steady_clock::time_point deadline, bool unsent) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    lost_ = true;
    failWhenLost();
  }
  // Rounded up, so a wait never ends just before the deadline and spins. A
  // long wait goes in slices, each after telling the service manager that the
  // run is alive: the wait itself is bounded by the deadline.
  const int milliseconds = static_cast<int>(std::min(left.count() + 1, kServiceAlivePeriod.count()));
  notifyServiceAlive();
  // The answer waited for may have begun to arrive; each later one is still
  // to come whole: the wait ends when some of them can be taken at once.
  const int threshold = 1 + std::min(unanswered_, kAnswersBatchBytes / kLeastAnswerBytes) * kLeastAnswerBytes;
  if (threshold != readThreshold_) {
    setReadThreshold(pq.socket(conn_), threshold);
    readThreshold_ = threshold;
  }
  return unsent ? waitUntilReadableOrWritable(pq.socket(conn_), milliseconds)
                : waitUntilReadable(pq.socket(conn_), milliseconds);
}

pg_result* PgConnection::nextResult() {
  awaitResult();
  return pq.getResult(conn_);
}

void PgConnection::failWhenLost() const {
  if (lost_)
    throw Error("SQL Error: no answer from the server within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(answerWaitLimit_).count()) + " s");
}

void PgConnection::dropAnswers() {
  keptAnswers_.clear();
  if (!pipelined_) return;
  while (unanswered_ > 0) {
    try {
      takeAnswer();
    } catch (const Error&) {
      // A waiting statement's failure was not asked for.
    }
  }
  if (pq.exitPipelineMode(conn_) != 1) throw Error("SQL Error: " + trimmed(pq.errorMessage(conn_)));
  pipelined_ = false;
}

PgConnection::Failure PgConnection::failureOf(pg_result* result) const {
  if (result == nullptr) return {"SQL Error: " + trimmed(pq.errorMessage(conn_)), ""};
  const ExecStatusType status = pq.resultStatus(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
  const char* state = pq.resultErrorField(result, PG_DIAG_SQLSTATE);
  return {"SQL Error: " + trimmed(pq.resultErrorMessage(result)), state != nullptr ? state : ""};
}

void PgConnection::listen(std::string_view channel) {
  if (!isChannelName(channel)) throw Error("SQL Error: no channel name: " + escapedControls(channel));
  exec("LISTEN " + quotedIdentifier(channel));
}

ListenWait PgConnection::waitForNotification(std::chrono::milliseconds timeout) {
  if (takeNotifications()) return ListenWait::notified;
  if (broken()) return ListenWait::broken;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const SocketWait wait = waitUntilReadable(pq.socket(conn_), static_cast<int>(std::max<long long>(left.count(), 0)));
    if (wait == SocketWait::failed) return ListenWait::broken;
    if (wait == SocketWait::timedOut) return ListenWait::timedOut;
    // The server's close reads as a failure; a message that ends the session
    // (the server terminating it) may come first and leave the connection bad.
    const bool read = pq.consumeInput(conn_) == 1;
    if (takeNotifications()) return ListenWait::notified;
    if (!read || broken()) return ListenWait::broken;
    if (left.count() <= 0) return ListenWait::timedOut;
  }
}

std::string PgConnection::connectionFailure() const { return "SQL Error: " + trimmed(pq.errorMessage(conn_)); }

bool PgConnection::takeNotifications() {
  bool any = false;
  while (PGnotify* notification = pq.notifies(conn_)) {
    pq.freemem(notification);
    any = true;
  }
  return any;
}

bool PgConnection::broken() const { return lost_ || pq.status(conn_) != CONNECTION_OK || pq.socket(conn_) < 0; }

bool isChannelName(std::string_view name) {
  if (name.empty() || name.size() > 63 || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string quotedIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace pgdynip
