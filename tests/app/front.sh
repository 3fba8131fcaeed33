# The program's front, run as a separate process: the banner and usage text byte
# for byte, and the end of the monitoring branch when no server is found.
. "$PGDYNIP_SOURCE_DIR/tests/support/lib.sh"
new_work_dir

stars='*******************************************************'
if [ "$PGDYNIP_TARGET" = windows ]; then
  # "ü" in the ANSI code page 1252 is 0xFC; the console's OEM code page 437 has it at 0x81.
  notice=$'(c) 2026 the pgdynip developers, Z\x81rich'
else
  notice='(c) 2026 the pgdynip developers, Zürich'
fi
banner() { lines "$stars" "Postgres / dynamic IP address support ver 0.28" "$notice" "$stars"; }
{
  banner
  lines " Usage:" "      -d database name" "      -u username" "      -p password" "      -h hostname" "      -t port"
  [ "$PGDYNIP_TARGET" = windows ] && lines "      register [-N name] [-S auto|demand] [-U account -P password] [-l logfile] [-f passfile] -d -u -h -t" "      runservice -N name ... (run by the service manager)" "      unregister [-N name]"
  lines "      --ipv6[=PREFIX]  IPv6 rules too, each client's /PREFIX network (1-128, default 64)" \
    "      --mask=N         the IPv4 rules' prefix length (8-32, default 24)" \
    "      --method=NAME    the rules' method: md5 (default) or scram-sha-256" \
    "      --table=S.NAME   the table of the clients (default public.dynamicdnshost)" \
    "      --rules-file=PATH  the rules in a file of their own that pg_hba.conf includes (server 16+)" \
    "      --listen=CHANNEL a pass when the table notifies on CHANNEL" \
    "      --listen-interval=SECONDS  at most one pass for notifications per SECONDS (1-3600, default 10)"
  lines "      check [options]  dry run: the diff of pg_hba.conf a pass would make (exit 0 in step, 1 changes, 2 cannot tell)" \
    "      once [options]   one pass, then exit (0 in step, 1 failed)"
} >"$work/usage.expected"

run_pgdynip "$work/usage"
expect_same "banner and usage without arguments" "$work/usage.expected" "$work/usage"
expect_eq "exit code after the usage text" 0 "$rc"
expect_eq "nothing on standard error" "" "$(cat "$work/usage.stderr")"

# Help and the version touch nothing, as root too (the test runs as root on
# Linux); a misspelt long option ends the start before anything is looked for.
version=$(sed -nE 's/^project\(pgdynip VERSION ([0-9.]+).*/\1/p' "$PGDYNIP_SOURCE_DIR/CMakeLists.txt")
lines "pgdynip $version" >"$work/version.expected"
lines "pgdynip: unknown option '--ipv7'" "Try 'pgdynip --help'." >"$work/ipv7.expected"
lines "pgdynip: unknown option '--methd=scram-sha-256'" "Try 'pgdynip --help'." >"$work/methd.expected"
# arguments | expected output | exit code
front_cases=(
  "--help|usage.expected|0"
  "-?|usage.expected|0"
  "once --help|usage.expected|0"
  "--version|version.expected|0"
  "-V|version.expected|0"
  "--ipv7|ipv7.expected|2"
  "once --methd=scram-sha-256|methd.expected|2"
)
for c in "${front_cases[@]}"; do
  IFS='|' read -r words want code <<<"$c"
  read -ra argv <<<"$words"
  run_pgdynip "$work/front" "${argv[@]}"
  expect_same "front: $words" "$work/$want" "$work/front"
  expect_eq "front: $words, exit code" "$code" "$rc"
done

# With any argument the monitoring branch starts; here no server can be found.
# Linux: a process table of our own, with no postmaster in it, and the program
# run as the server's user (a copy that user can reach), as root is refused.
if [ "$PGDYNIP_TARGET" = windows ]; then
  run_pgdynip "$work/nothing" x
else
  install -m 755 "$PGDYNIP_EXE" "$work/pgdynip"
  PGDYNIP_EXE=$work/pgdynip PGDYNIP_EMULATOR="unshare -p -f --mount-proc setpriv --reuid=postgres --regid=postgres --init-groups" \
    run_pgdynip "$work/nothing" x
fi
# The line says why, from the platform's own view.
if [ "$PGDYNIP_TARGET" = windows ]; then
  why='no service entry named postgresql-... under HKLM\SYSTEM\CurrentControlSet\Services'
else
  why='no running server of OS user postgres listens on port 5432; is the cluster started?'
fi
{
  banner
  lines "Ctrl + Break to terminate !" "" "" "Unknown error : Can't detect PostgreSQL datafiles; $why"
} >"$work/nothing.expected"
expect_same "no installation found" "$work/nothing.expected" "$work/nothing"
expect_eq "exit code after a failure" 1 "$rc"

# A --table that is no SCHEMA.NAME of plain parts ends the start before anything
# is looked for, read or written.
if [ "$PGDYNIP_TARGET" = windows ]; then
  run_pgdynip "$work/table" once '--table=public.x;drop'
else
  PGDYNIP_EXE=$work/pgdynip PGDYNIP_EMULATOR="unshare -p -f --mount-proc setpriv --reuid=postgres --regid=postgres --init-groups" \
    run_pgdynip "$work/table" once '--table=public.x;drop'
fi
{
  banner
  lines "Invalid option --table=public.x;drop: the table is SCHEMA.NAME, each part of lower-case letters, digits and _, not starting with a digit, at most 63 bytes"
} >"$work/table.expected"
expect_same "a bad --table refused" "$work/table.expected" "$work/table"
expect_eq "exit code of the refusal" 1 "$rc"

# As root the monitoring branch is refused after the banner (the test runs as root).
if [ "$PGDYNIP_TARGET" = linux ] && [ "$(id -u)" = 0 ]; then
  run_pgdynip "$work/root" x
  { banner; lines "pgdynip does not run as root: run it as the PostgreSQL server's OS user (postgres)"; } >"$work/root.expected"
  expect_same "refused as root" "$work/root.expected" "$work/root"
  expect_eq "exit code of the refusal" 1 "$rc"
fi
finish
