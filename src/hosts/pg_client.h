// The PostgreSQL client library (libpq), loaded at run time on the first
// connection and kept loaded until the program ends: a connection and the
// results of its statements, each released by its owner. Only pg_client.cpp
// sees libpq's own header.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/socket_wait.h"
#include "common/error.h"

struct pg_conn;
struct pg_result;

namespace pgdynip {

/// A statement the server refused: the message, as every Error of the client
/// carries it, and the server's SQLSTATE code.
class SqlError : public Error {
 public:
  SqlError(const std::string& message, std::string sqlState) : Error(message), sqlState_(std::move(sqlState)) {}
  const std::string& sqlState() const { return sqlState_; }
  /// True when the server ended the statement by its lock_timeout or
  /// statement_timeout (or someone cancelled it): a moment's condition, not a fault.
  bool isTimeOut() const { return sqlState_ == "55P03" || sqlState_ == "57014"; }

 private:
  std::string sqlState_;
};

/// The whole result of one statement, in memory. Values are read as text.
class PgResult {
 public:
  explicit PgResult(pg_result* result) : result_(result) {}
  ~PgResult();
  PgResult(PgResult&& other) noexcept : result_(other.result_), columns_(std::move(other.columns_)) {
    other.result_ = nullptr;
  }
  PgResult& operator=(PgResult&& other) noexcept {
    std::swap(result_, other.result_);
    std::swap(columns_, other.columns_);
    return *this;
  }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  int rowCount() const;
  /// The index of the column of that name; -1 when the result has none. Each
  /// name is looked up once per result: a pass asks for every row's columns.
  int column(const char* name) const;
  /// The value as text; the empty text for NULL.
  std::string text(int row, int column) const;
  bool isNull(int row, int column) const;

 private:
  pg_result* result_;
  mutable std::vector<std::pair<std::string, int>> columns_;
};

/// How long a connection waits for the next answer of the server before it takes
/// the server for lost: twice the statement_timeout the pass sets, so a statement
/// the server ends itself is reported with the server's message. It catches what
/// the server's own limits cannot: a server process that is stopped or hangs, a
/// network that went away (TCP keepalives notice that after two hours), a commit
/// that waits for a synchronous standby that is gone.
inline constexpr std::chrono::milliseconds kAnswerWaitLimit{60000};

/// True for a channel the watchdog may listen on: 1 to 63 bytes (the server's
/// longest identifier) of ASCII letters, digits and underscores, the first no digit.
bool isChannelName(std::string_view name);

/// The name as an SQL identifier: in double quotes, each double quote doubled.
/// Quoted, the channel keeps its case: LISTEN "Hosts" hears pg_notify('Hosts', ..).
std::string quotedIdentifier(std::string_view name);

/// What a wait on a listening connection ended with.
enum class ListenWait {
  timedOut,  ///< no notification within the time (or a signal ended the wait early)
  notified,  ///< at least one notification came; all that came were taken
  broken,    ///< the connection is lost: the server ended it, or the network
};

/// One connection, closed when the owner goes. Server notices are discarded.
/// Nothing waits on the server without a limit: statements are sent without
/// blocking, and each wait for an answer ends after answerWaitLimit with
/// "SQL Error: no answer from the server within N s"; the connection is then
/// lost, and every later statement and answer fails at once with that message.
class PgConnection {
 public:
  /// Loads the client library if no connection has done so yet (see
  /// clientLibraryCandidates; serverBinDir is the server's program directory) and
  /// connects with the connection string (its connect_timeout limits the
  /// connect). Throws Error with "None of the dynamic libraries can be found: "
  /// and the names tried, or with "SQL Error: " and the client library's message,
  /// trimmed, when the connection fails.
  PgConnection(const std::string& conninfo, const std::string& serverBinDir,
               std::chrono::milliseconds answerWaitLimit = kAnswerWaitLimit);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  /// Runs the text as one simple query (it may hold several statements); throws
  /// Error with "SQL Error: " and the server's message, trimmed, when it fails
  /// (SqlError when the server refused it).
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

  /// LISTEN on the channel (a channel name, see isChannelName, sent quoted);
  /// throws as exec does, and with "SQL Error: no channel name: " and the name
  /// escaped when it is none. A server in recovery refuses it ("cannot execute
  /// LISTEN during recovery").
  void listen(std::string_view channel);

  /// Waits at most timeout for a notification on a channel listened on, reading
  /// what the server sends as it comes (the client library's socket, waited on
  /// by the platform). Notifications that came before are taken first. Use it
  /// on a connection that has no statement under way.
  ListenWait waitForNotification(std::chrono::milliseconds timeout);

  /// "SQL Error: " and the client library's message of the connection, trimmed:
  /// why it broke.
  std::string connectionFailure() const;

 private:
  PgResult runParams(const std::string& sql, const std::vector<std::string>& values);
  /// The results of the statement sent last, up to the null that ends them: the
  /// first failure, else the last result (as PQexec answers).
  PgResult collect();
  /// Why a result failed: the text exec throws (empty for success) and the
  /// server's SQLSTATE (empty when the library failed, not the server).
  struct Failure {
    std::string text;
    std::string sqlState;
  };
  Failure failureOf(pg_result* result) const;
  /// Throws what the failure says (SqlError when the server gave its SQLSTATE);
  /// nothing for success.
  static void throwFailure(const Failure& failure);
  /// Waits on the socket until the next result can be read without blocking,
  /// sending what is still unsent. Throws once the limit has passed (the
  /// connection is lost from then on).
  void awaitResult();
  /// The next result, waited for as awaitResult does; null after a statement's last.
  pg_result* nextResult();
  /// Sends what is queued, waiting on the socket while it takes no more and
  /// reading what the server answers meanwhile; throws as awaitResult does.
  void sendQueued();
  /// Waits until the socket can be read (or, when output is unsent, written),
  /// at most until the deadline; past it the connection is lost, and it throws.
  /// A wait lasts at most kServiceAlivePeriod and begins by telling the service
  /// manager that the run is alive, so a long wait says so every few seconds.
  SocketWait waitForServer(std::chrono::steady_clock::time_point deadline, bool unsent);
  void failWhenLost() const;
  /// Reads and drops the answers not taken, and leaves pipeline mode.
  void dropAnswers();
  /// Takes and frees the notifications that came; true when there was any.
  bool takeNotifications();
  bool broken() const;

  pg_conn* conn_ = nullptr;
  std::chrono::milliseconds answerWaitLimit_;
  bool lost_ = false;
  bool pipelined_ = false;
  int unanswered_ = 0;
  size_t queued_ = 0;  ///< about the bytes sent since the last sendQueued
  int readThreshold_ = 1;  ///< the bytes a wait for readable asks for (setReadThreshold)
  // Without pipelines: the failure of each statement sent whose answer is not
  // taken yet, the empty text for success.
  std::deque<Failure> keptAnswers_;
};

}  // namespace pgdynip
