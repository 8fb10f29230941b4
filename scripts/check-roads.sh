#!/usr/bin/env bash
# Every way a peer's bytes reach a handler has a row in docs/roads-in.md, with the check that
# applies and the test that shows it. This refuses, naming what is missing:
# - a received meeting command whose bytes go on to another parser without a row naming it:
#   a row of the command list in support/MeetingCommands.h received from the network (kIn)
#   whose handling hands the packet to another thread or reader (HELPER, PRESENCE, PRESENTER,
#   VIEWER, PRESENTER_OR_VIEWER, VIEWER_PASS_ON, MEDIA_PASS_ON), and every command of the
#   carrier list there (dispatched commands whose handler passes the data on);
# - a list of who may send a carried packet's commands (a QL_..._SENDER_LIST under support/)
#   that no row names;
# - a table row without a test in its last cell, something in that cell that is not a test's
#   name (Suite.Name, a parameterised one as Prefix/Suite.Name/*), and a test that no
#   TEST, TEST_F or TEST_P under tests/ defines.
# A name counts as named when a table row holds it in backticks.
set -euo pipefail
cd "$(dirname "$0")/.."

table=docs/roads-in.md
meeting_list=support/MeetingCommands.h
for f in "$table" "$meeting_list"; do
  if [ ! -f "$f" ]; then
    echo "check-roads: $f is missing" >&2
    exit 2
  fi
done

reports=()

# The table's rows: lines that start with "|", without the separator lines and the header line
# above each separator.
rows=$(awk '
  /^\|/ { lines[++n] = $0; next }
  { lines[++n] = "" }
  END {
    for (i = 1; i <= n; i++) {
      if (lines[i] == "" || lines[i] ~ /^\|[ :|-]+\|[[:space:]]*$/) continue
      if (i < n && lines[i + 1] ~ /^\|[ :|-]+\|[[:space:]]*$/) continue
      print lines[i]
    }
  }' "$table")
if [ -z "$rows" ]; then
  echo "check-roads: $table has no table rows" >&2
  exit 2
fi
named=$(grep -oE '`[A-Za-z_][A-Za-z0-9_]*`' <<<"$rows" | tr -d '`' | sort -u)

# The commands that carry bytes on: by their handling, and the carrier list.
handled_on=$(grep -oE 'X\([A-Z_][A-Z0-9_]*, *[0-9]+, *[A-Z]+, *([^,]* )?kIn( [^,]*)?, *(HELPER|PRESENCE|PRESENTER|VIEWER|PRESENTER_OR_VIEWER|VIEWER_PASS_ON|MEDIA_PASS_ON)\)' \
               "$meeting_list" | sed -E 's/^X\(([A-Z0-9_]+),.*/\1/')
carriers=$(awk '/^#define QL_MEETING_CARRIER_LIST\(X\)/ { on = 1 } on { print } on && !/\\[[:space:]]*$/ { exit }' \
             "$meeting_list" | grep -oE 'X\([A-Z_][A-Z0-9_]*\)' | sed -E 's/^X\((.*)\)$/\1/' || true)
if [ -z "$carriers" ]; then
  echo "check-roads: no carrier list (QL_MEETING_CARRIER_LIST) in $meeting_list" >&2
  exit 2
fi
for name in $handled_on $carriers; do
  grep -qxF "$name" <<<"$named" ||
    reports+=("$table: no row names \`$name\`, whose bytes go on to another parser ($meeting_list)")
done

# The lists that judge the senders of carried packets.
for f in support/*.h; do
  for list in $(grep -oE '^#define QL_[A-Z0-9_]+_SENDER_LIST\(X\)' "$f" | sed -E 's/^#define (QL_[A-Z0-9_]+)\(X\)$/\1/'); do
    grep -qxF "$list" <<<"$named" || reports+=("$table: no row names \`$list\` ($f)")
  done
done

# The tests that exist, as Suite.Name.
tests=$(grep -rhoE '^[[:space:]]*TEST(_F|_P)?\([[:space:]]*[A-Za-z0-9_]+[[:space:]]*,[[:space:]]*[A-Za-z0-9_]+[[:space:]]*\)' tests |
          sed -E 's/^[[:space:]]*TEST(_F|_P)?\([[:space:]]*([A-Za-z0-9_]+)[[:space:]]*,[[:space:]]*([A-Za-z0-9_]+)[[:space:]]*\)/\2.\3/' | sort -u)
while IFS= read -r row; do
  # The last cell: what follows the last "|" but one.
  cell=$(sed -E 's/\|[[:space:]]*$//; s/.*\|//' <<<"$row")
  first=$(sed -E 's/^\|[[:space:]]*//; s/[[:space:]]*\|.*//' <<<"$row" | cut -c1-60)
  names=$(grep -oE '`[^`]+`' <<<"$cell" | tr -d '`' || true)
  if [ -z "$names" ]; then
    reports+=("$table: the row \"$first\" names no test")
    continue
  fi
  while IFS= read -r test; do
    if ! [[ "$test" =~ ^([A-Za-z0-9_]+/)?([A-Za-z0-9_]+\.[A-Za-z0-9_]+)(/[A-Za-z0-9_*]+)?$ ]]; then
      reports+=("$table: the row \"$first\" holds \`$test\` where its tests go")
      continue
    fi
    grep -qxF "${BASH_REMATCH[2]}" <<<"$tests" ||
      reports+=("$table: the row \"$first\" names the test $test, which no TEST, TEST_F or TEST_P under tests/ defines")
  done <<<"$names"
done <<<"$rows"

if [ "${#reports[@]}" -gt 0 ]; then
  printf '%s\n' "${reports[@]}"
  echo "check-roads: ${#reports[@]} road(s) without their row or test in $table." >&2
  exit 1
fi
echo "check-roads: every carrier and sender list has its row in $table, and every row names a test that exists."
