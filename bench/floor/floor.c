/* The least program that does the work of one pass, for scripts/bench to
 * measure the watchdog against: it connects with the same connection string,
 * sends the statements a pass sends (the set-up's three questions, the select,
 * one update per row with a sync of its own in pipeline mode, the server's word
 * on the written file), splices one rule per row into the block of
 * pg_hba.conf, writes the text to a temporary file beside it (flushed),
 * renames it over the file, flushes the folder, and runs pg_ctl reload.
 * libpq only; every row's host text is a dotted address, as in the bench's
 * literal table.
 *
 * Usage: floor CONNINFO HBA_FILE PG_CTL DATA_DIR [--stay]
 * Prints "cpu_ns N", its own CPU time (pg_ctl's not included), and exits 0
 * when every step went through. With --stay it waits after the line, idle
 * with all it freed freed, until a signal ends it: the bench then reads its
 * private memory as it reads the watchdog's between passes. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int fail(const char* what, const char* why) {
  fprintf(stderr, "floor: %s: %s\n", what, why);
  return 1;
}

struct text {
  char* bytes;
  size_t length, capacity;
};

static void append(struct text* text, const char* bytes, size_t length) {
  if (text->length + length + 1 > text->capacity) {
    text->capacity = (text->length + length + 1) * 2;
    text->bytes = realloc(text->bytes, text->capacity);
  }
  memcpy(text->bytes + text->length, bytes, length);
  text->length += length;
  text->bytes[text->length] = '\0';
}

static void appendText(struct text* text, const char* bytes) { append(text, bytes, strlen(bytes)); }

static int readFile(const char* path, struct text* text) {
  FILE* file = fopen(path, "rb");
  if (!file) return -1;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) append(text, buffer, got);
  fclose(file);
  return 0;
}

/* The rows' updates, each with its own sync, then their answers in order. */
static int updateRows(PGconn* conn, PGresult* rows) {
  const int count = PQntuples(rows);
  const int id = PQfnumber(rows, "id"), host = PQfnumber(rows, "dynhostname"), current = PQfnumber(rows, "current_ip");
  char now[32];
  const time_t seconds = time(NULL);
  struct tm local;
  strftime(now, sizeof now, "%Y-%m-%d %H:%M:%S", localtime_r(&seconds, &local));
  if (!PQenterPipelineMode(conn)) return fail("pipeline", PQerrorMessage(conn));
  for (int row = 0; row < count; ++row) {
    const char* values[4] = {PQgetvalue(rows, row, current), PQgetvalue(rows, row, host), now,
                             PQgetvalue(rows, row, id)};
    if (!PQsendQueryParams(conn,
                           "update \"public\".\"dynamicdnshost\" set previous_ip=$1,current_ip=$2,"
                           "rec_changed=$3::timestamp where id=$4",
                           4, NULL, values, NULL, NULL, 0) ||
        !PQpipelineSync(conn))
      return fail("send", PQerrorMessage(conn));
  }
  if (PQflush(conn) != 0) return fail("flush", PQerrorMessage(conn));
  int failed = 0;
  for (int row = 0; row < count; ++row) {
    PGresult* result = PQgetResult(conn);
    if (!result) return fail("answer", PQerrorMessage(conn));
    failed += PQresultStatus(result) != PGRES_COMMAND_OK;
    PQclear(result);
    while ((result = PQgetResult(conn)) != NULL) PQclear(result);
    result = PQgetResult(conn); /* the sync's */
    if (!result || PQresultStatus(result) != PGRES_PIPELINE_SYNC) return fail("sync", PQerrorMessage(conn));
    PQclear(result);
  }
  if (!PQexitPipelineMode(conn)) return fail("pipeline", PQerrorMessage(conn));
  return failed ? fail("update", "a row failed") : 0;
}

/* The file with one rule per row where its IPv4 block ends: before the first
 * line after the block's header that mentions IPv6, earlier rules of this
 * layout dropped. */
static void spliceRules(const struct text* file, PGresult* rows, struct text* out) {
  const int host = PQfnumber(rows, "dynhostname"), database = PQfnumber(rows, "databasename");
  int inBlock = 0, written = 0;
  for (const char* line = file->bytes; *line;) {
    const char* end = strchr(line, '\n');
    const size_t length = end ? (size_t)(end - line) + 1 : strlen(line);
    if (inBlock && !written && (memmem(line, length, "IPv6", 4) != NULL)) {
      for (int row = 0; row < PQntuples(rows); ++row) {
        appendText(out, "host    ");
        appendText(out, PQgetvalue(rows, row, database));
        appendText(out, "       all         ");
        appendText(out, PQgetvalue(rows, row, host));
        appendText(out, "/24        md5\n");
      }
      written = 1;
    }
    if (!(inBlock && !written && strncmp(line, "host    ", 8) == 0 && memmem(line, length, "/24  ", 5)))
      append(out, line, length);
    if (strncasecmp(line, "# IPv4 local connections", 24) == 0) inBlock = 1;
    line += length;
  }
}

static int replaceFile(const char* path, const struct text* text) {
  char temporary[4096], folder[4096];
  snprintf(temporary, sizeof temporary, "%s.floor-tmp", path);
  snprintf(folder, sizeof folder, "%s", path);
  char* slash = strrchr(folder, '/');
  if (slash) *slash = '\0';
  struct stat original;
  if (stat(path, &original) != 0) return fail(path, strerror(errno));
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(temporary, strerror(errno));
  if (write(fd, text->bytes, text->length) != (ssize_t)text->length || fchmod(fd, original.st_mode & 07777) != 0 ||
      fsync(fd) != 0 || close(fd) != 0 || rename(temporary, path) != 0)
    return fail(temporary, strerror(errno));
  const int dir = open(slash ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) return fail(folder, strerror(errno));
  close(dir);
  return 0;
}

/* pg_ctl reload -D DATA_DIR, its output read to the end. */
static int reload(char* pgCtl, char* dataDir) {
  int out[2];
  if (pipe(out) != 0) return fail("pipe", strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char reloadWord[] = "reload", dataOption[] = "-D";
  char* const argv[] = {pgCtl, reloadWord, dataOption, dataDir, NULL};
  pid_t child;
  const int spawned = posix_spawn(&child, pgCtl, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) return fail(pgCtl, strerror(spawned));
  char buffer[4096];
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(pgCtl, "reload failed");
  return 0;
}

/* One statement whose answer has the status wanted; its rows are not used. */
static int ask(PGconn* conn, const char* statement, ExecStatusType wanted) {
  PGresult* result = PQexec(conn, statement);
  const int ok = PQresultStatus(result) == wanted;
  PQclear(result);
  return ok ? 0 : fail(statement, PQerrorMessage(conn));
}

/* What a pass asks before its select: a standby's table is not written, who may
 * ask about pg_hba.conf, and where the server keeps its files. */
static int askSetUp(PGconn* conn) {
  return ask(conn, "select pg_is_in_recovery()", PGRES_TUPLES_OK) ||
         ask(conn,
             "select coalesce(has_function_privilege(to_regprocedure('pg_catalog.pg_hba_file_rules()'),"
             "'EXECUTE'),false)",
             PGRES_TUPLES_OK) ||
         ask(conn,
             "select name,setting from pg_catalog.pg_settings where name in "
             "('data_directory','hba_file','port','server_version_num')",
             PGRES_TUPLES_OK);
}

/* The server's word on the file written: the lines it would refuse. */
static int askServerAboutFile(PGconn* conn) {
  return ask(conn,
             "select r.line_number,r.error,coalesce(pg_catalog.to_jsonb(r)->>'file_name','') "
             "from pg_catalog.pg_hba_file_rules() with ordinality as r "
             "where r.error is not null and r.type is null order by r.ordinality",
             PGRES_TUPLES_OK);
}

int main(int argc, char** argv) {
  const int stay = argc == 6 && strcmp(argv[5], "--stay") == 0;
  if (argc != 5 && !stay) return fail("usage", "floor CONNINFO HBA_FILE PG_CTL DATA_DIR [--stay]");
  PGconn* conn = PQconnectdb(argv[1]);
  if (PQstatus(conn) != CONNECTION_OK) return fail("connect", PQerrorMessage(conn));
  if (askSetUp(conn) != 0) return 1;
  PGresult* rows =
      PQexec(conn, "select * from \"public\".\"dynamicdnshost\" where active='t' order by id,dynhostname,databasename");
  if (PQresultStatus(rows) != PGRES_TUPLES_OK) return fail("select", PQerrorMessage(conn));
  if (updateRows(conn, rows) != 0) return 1;
  struct text file = {0}, spliced = {0};
  if (readFile(argv[2], &file) != 0) return fail(argv[2], strerror(errno));
  spliceRules(&file, rows, &spliced);
  if (replaceFile(argv[2], &spliced) != 0 || askServerAboutFile(conn) != 0 || reload(argv[3], argv[4]) != 0) return 1;
  PQclear(rows);
  PQfinish(conn);
  free(file.bytes);
  free(spliced.bytes);
  struct rusage own;
  getrusage(RUSAGE_SELF, &own);
  printf("cpu_ns %lld\n", (own.ru_utime.tv_sec + own.ru_stime.tv_sec) * 1000000000LL +
                              (own.ru_utime.tv_usec + own.ru_stime.tv_usec) * 1000LL);
  fflush(stdout);
  if (stay)
    for (;;) pause();
  return 0;
}
