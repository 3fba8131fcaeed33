// The PostgreSQL client library (libpq), loaded at run time on the first
// connection and kept loaded until the program ends: a connection and the
// results of its statements, each released by its owner. Only pg_client.cpp
// sees libpq's own header.
#pragma once

#include <deque>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace pgdynip {

/// The whole result of one statement, in memory. Values are read as text.
class PgResult {
 public:
  explicit PgResult(pg_result* result) : result_(result) {}
  ~PgResult();
  PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PgResult& operator=(PgResult&&) = delete;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  int rowCount() const;
  /// The index of the column of that name; -1 when the result has none.
  int column(const char* name) const;
  /// The value as text; the empty text for NULL.
  std::string text(int row, int column) const;
  bool isNull(int row, int column) const;

 private:
  pg_result* result_;
};

/// One connection, closed when the owner goes. Server notices are discarded.
class PgConnection {
 public:
  /// Loads the client library if no connection has done so yet (see
  /// clientLibraryCandidates; serverBinDir is the server's program directory) and
  /// connects with the connection string. Throws Error with "None of the dynamic
  /// libraries can be found: " and the names tried, or with "SQL Error: " and the
  /// client library's message, trimmed, when the connection fails.
  PgConnection(const std::string& conninfo, const std::string& serverBinDir);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  /// Runs the text as one simple query (it may hold several statements); throws
  /// Error with "SQL Error: " and the server's message, trimmed, when it fails.
  PgResult exec(const std::string& sql);

  /// Runs one statement with $1.. parameters, every value sent as text, through
  /// the unnamed statement; throws as exec does.
  PgResult execParams(const std::string& sql, const std::vector<std::string>& values);

  /// Sends one statement as execParams does but does not wait for its answer;
  /// each statement sent commits or fails on its own. takeAnswer reads the answers
  /// in the order sent; exec and execParams first read and drop those not taken.
  /// A client library without pipelines (before PostgreSQL 14) runs the statement
  /// at once and keeps its answer. Throws as exec does when it cannot be sent.
  void send(const std::string& sql, const std::vector<std::string>& values);

  /// Waits for the answer of the oldest statement sent and not yet answered;
  /// throws as exec does when that statement failed.
  void takeAnswer();

 private:
  PgResult runParams(const std::string& sql, const std::vector<std::string>& values);
  PgResult checked(pg_result* result);
  std::string failureOf(pg_result* result) const;
  void letAnswersGather();
  /// Reads and drops the answers not taken, and leaves pipeline mode.
  void dropAnswers();

  pg_conn* conn_ = nullptr;
  bool pipelined_ = false;
  int unanswered_ = 0;
  // Without pipelines: the failure of each statement sent whose answer is not
  // taken yet, the empty text for success.
  std::deque<std::string> keptAnswers_;
};

}  // namespace pgdynip
