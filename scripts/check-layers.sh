#!/usr/bin/env bash
# The layer rule: a folder includes and links only folders below it in the build order
# (QL_FOLDERS in CMakeLists.txt). A lower layer reaches a higher one only through a hook
# that the higher one installs. Fails, naming every file and include (or link) that breaks
# the rule; an include that climbs with ../ fails too, since it hides where it reaches, and so
# does one that starts from the including file's folder other than a file beside it. The
# test folders mirror the tree: tests/<folder>/ obeys <folder>'s place (it may also use the
# shared test peers of tests/common/ and the fixture writers of tools/, which
# make the test recordings). bench/ and tools/ use everything. Inside a folder, its subfolders
# (rooms) keep an order of their own the same way (below).
set -euo pipefail
cd "$(dirname "$0")/.."

# The order, lowest first, as the build reads it.
mapfile -t order < <(sed -n '/^set(QL_FOLDERS/,/)/p' CMakeLists.txt |
                     sed -e 's/set(QL_FOLDERS//' -e 's/)//' | tr -s ' \t' '\n' | sed '/^$/d')
if [ "${#order[@]}" -eq 0 ]; then
  echo "check-layers: no QL_FOLDERS in CMakeLists.txt" >&2
  exit 2
fi
declare -A rank
for i in "${!order[@]}"; do
  rank[${order[$i]}]=$i
done

source scripts/source-files.sh

failures=0

# Includes: "folder/Header.h" of a folder above the including file's own; a file of a test
# folder counts as a file of the folder it mirrors. One pass over every include line.
while IFS= read -r report; do
  echo "$report"
  failures=$((failures + 1))
done < <(source_files | grep -vE '^bench/' | tr '\n' '\0' |
         xargs -0 -r grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
         awk -v order="${order[*]}" '
  BEGIN { n = split(order, folders, " "); for (i = 1; i <= n; i++) rank[folders[i]] = i }
  function folder_of(path,    best, i, f) {
    best = ""
    for (i = 1; i <= n; i++) {
      f = folders[i]
      if (index(path, f "/") == 1 && length(f) > length(best)) best = f
    }
    return best
  }
  {
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    line = rest; sub(/:.*/, "", line)
    text = substr(rest, length(line) + 2)
    if (!match(text, /"[^"]+"/)) next
    header = substr(text, RSTART + 1, RLENGTH - 2)
    # A path that climbs with ../ hides which folder it reaches, and so would pass every rule
    # below: every include is written from the top of the tree.
    if (header ~ /(^|\/)\.\.(\/|$)/) {
      printf "%s:%s: includes \"%s\" (a path with ../; write it from the top of the tree)\n", file, line, header
      next
    }
    test = index(file, "tests/") == 1
    own = folder_of(test ? substr(file, 7) : file)
    if (own == "" || (!test && own == "tools")) next
    target = folder_of(header)
    if (target == "" || (test && target == "tools")) next
    if (rank[target] > rank[own])
      printf "%s:%s: includes \"%s\" (%s/ is above %s%s/)\n", file, line, header, target, test ? "tests/" : "", own
  }')

# Where a quoted include is looked for: a path from the top of the tree (for tests/ and bench/
# also from the top of tests/, where the shared test peers live), or a file beside the including
# one. The compiler tries the including file's own folder first, so a path with a folder in it
# that resolves there ("presenter/PresenterKernel.h" from sharing/'s top) reaches a room
# unseen by the rules above: it fails, as does a name found nowhere in the tree (an outside
# library's header is included with <...>).
while IFS= read -r report; do
  echo "$report"
  failures=$((failures + 1))
done < <({ tree_files | sed 's/^/file /'
           source_files | tr '\n' '\0' |
             xargs -0 -r grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' ; } |
         awk '
  $1 == "file" { exists[substr($0, 6)] = 1; next }
  {
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    line = rest; sub(/:.*/, "", line)
    text = substr(rest, length(line) + 2)
    if (!match(text, /"[^"]+"/)) next
    header = substr(text, RSTART + 1, RLENGTH - 2)
    if (header ~ /(^|\/)\.\.(\/|$)/) next     # told above
    dir = file; if (!sub(/\/[^\/]*$/, "", dir)) dir = ""
    beside = dir == "" ? header : dir "/" header
    from_top = (header in exists) || (file ~ /^(tests|bench)\// && ("tests/" header) in exists)
    if (header !~ /\//) {
      if (!(beside in exists))
        printf "%s:%s: includes \"%s\" (not a file beside it; write the path from the top of the tree, or <...> for an outside library)\n", file, line, header
    } else if (dir != "" && dir != "tests" && (beside in exists))
      printf "%s:%s: includes \"%s\" (a path from its own folder, %s/; write it from the top of the tree)\n", file, line, header, dir
    else if (!from_top)
      printf "%s:%s: includes \"%s\" (no such path from the top of the tree)\n", file, line, header
  }')

# Links: the ql_ libraries each folder's CMakeLists.txt names.
declare -A library_folder
for f in "${order[@]}"; do
  [ -f "$f/CMakeLists.txt" ] || continue
  for lib in $(grep -oE 'ql_add_folder_library\((ql_[a-z_]+)|add_library\((ql_[a-z_]+)' "$f/CMakeLists.txt" |
               grep -oE 'ql_[a-z_]+$'); do
    library_folder[$lib]=$f
  done
done
for f in "${order[@]}"; do
  [ -f "$f/CMakeLists.txt" ] || continue
  for lib in $(grep -oE '\bql_[a-z_]+\b' "$f/CMakeLists.txt" | sort -u); do
    target=${library_folder[$lib]:-}
    [ -n "$target" ] || continue
    if [ "${rank[$target]}" -gt "${rank[$f]}" ]; then
      echo "$f/CMakeLists.txt: links $lib ($target/ is above $f/)"
      failures=$((failures + 1))
    fi
  done
done

for f in "${order[@]}"; do
  [ -f "tests/$f/CMakeLists.txt" ] || continue
  for lib in $(grep -oE '\bql_[a-z_]+\b' "tests/$f/CMakeLists.txt" | sort -u); do
    target=${library_folder[$lib]:-}
    [ -n "$target" ] && [ "$target" != tools ] || continue
    if [ "${rank[$target]}" -gt "${rank[$f]}" ]; then
      echo "tests/$f/CMakeLists.txt: links $lib ($target/ is above tests/$f/)"
      failures=$((failures + 1))
    fi
  done
done

# Rooms: a folder's subfolders, each with its place in the folder's order. A line names rooms
# lowest first; a room includes only rooms before it on a line that names it, and what those
# may include in turn. Rooms never on one line together stand beside each other and include
# neither. "." is the folder's own top, where the pieces its rooms share live. Every subfolder
# with code is a room here; tests/<folder>/<room>/ obeys its room (tests at tests/<folder>/
# and in test-only subfolders such as meeting/ follow the folder's rule alone).
rooms='
client   . web handlers runtime connection
facade   . presence interface printing dialogs gui
facade   . streaming interface invitation gui
media    . codecs video
media    . rtp video
media    . voice
media    . output
sharing  . wire presenter appsharing
sharing  . annotation presenter
sharing  . wire viewer viewer/window appsharing
'
# The only places that include the X11 headers.
x11_folders='platform sharing/viewer/window'

while IFS= read -r report; do
  echo "$report"
  failures=$((failures + 1))
done < <({ source_files | sed 's/^/file /'
           source_files | grep -vE '^bench/' | tr '\n' '\0' |
             xargs -0 -r grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' ; } |
         awk -v rooms="$rooms" -v x11="$x11_folders" '
  BEGIN {
    nl = split(rooms, lines, "\n")
    for (i = 1; i <= nl; i++) {
      m = split(lines[i], w, " ")
      if (m < 2) continue
      f = w[1]; has[f] = 1
      for (j = 2; j <= m; j++) {
        room[f, w[j]] = 1; names[f] = names[f] " " w[j]
        for (k = 2; k < j; k++) below[f, w[k], w[j]] = 1
      }
    }
    # What a room may include is what lies below it through any chain of lines.
    for (f in has) {
      c = split(names[f], r, " ")
      for (k = 1; k <= c; k++) for (a = 1; a <= c; a++) for (b = 1; b <= c; b++)
        if ((f, r[a], r[k]) in below && (f, r[k], r[b]) in below) below[f, r[a], r[b]] = 1
    }
    nx = split(x11, xdirs, " ")
    for (k = 1; k <= nx; k++) x11_places = x11_places (k > 1 ? (k < nx ? ", " : " and ") : "") xdirs[k] "/"
  }
  function folder_of(path,    f, best) {
    best = ""
    for (f in has) if (index(path, f "/") == 1 && length(f) > length(best)) best = f
    return best
  }
  # The room of a path inside folder f: the longest room its directory lies in, "." for the
  # top, "" for a subfolder the order does not name.
  function room_of(f, path,    dir, best, r, c, k) {
    dir = substr(path, length(f) + 2)
    if (dir !~ /\//) return "."
    sub(/\/[^\/]*$/, "", dir)
    best = ""
    c = split(names[f], r, " ")
    for (k = 1; k <= c; k++)
      if (r[k] != "." && (dir == r[k] || index(dir, r[k] "/") == 1) && length(r[k]) > length(best))
        best = r[k]
    return best
  }
  function x11_allowed(path,    k) {
    for (k = 1; k <= nx; k++) if (index(path, xdirs[k] "/") == 1) return 1
    return 0
  }
  $1 == "file" {
    path = $2; f = folder_of(path)
    dir = path; sub(/\/[^\/]*$/, "", dir)
    if (f != "" && room_of(f, path) == "" && !(dir in told))
      printf "%s/: a subfolder of %s/ that its room order does not name\n", dir, f
    told[dir] = 1
    next
  }
  {
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    line = rest; sub(/:.*/, "", line)
    text = substr(rest, length(line) + 2)
    test = index(file, "tests/") == 1
    own = test ? substr(file, 7) : file
    if (match(text, /<X11\//)) {
      if (!test && !x11_allowed(file) && index(file, "tools/") != 1)
        printf "%s:%s: includes an X11 header (only %s include them)\n", file, line, x11_places
      next
    }
    if (!match(text, /"[^"]+"/)) next
    header = substr(text, RSTART + 1, RLENGTH - 2)
    f = folder_of(own)
    if (f == "" || folder_of(header) != f) next
    from = room_of(f, own); to = room_of(f, header)
    if (test && (from == "." || from == "")) next
    if (from == "" || to == "" || from == to || (f, to, from) in below) next
    printf "%s:%s: includes \"%s\" (%s/%s/ is not below %s%s/%s/)\n", file, line, header, f, to,
           test ? "tests/" : "", f, from
  }')

# Loops inside a folder: a class (its header and source together) must not include, directly
# or through others of its folder, a class that includes it back. A child that needs its
# owner gets a callback or a small interface from it instead. A folder's subfolders are part
# of it here too (a loop through two subfolders is still a loop), and a class is named by its
# folder and class name alone ("client/Client", wherever its subfolder puts it). Every loop
# fails; a class named here would be let through, and none is.
known_loops=()
while IFS= read -r report; do
  echo "$report"
  failures=$((failures + 1))
done < <(source_files | grep -vE '^(bench|tests)/' | tr '\n' '\0' |
         xargs -0 -r grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
         awk -v order="${order[*]}" -v known="${known_loops[*]}" '
  BEGIN {
    n = split(order, folders, " ")
    k = split(known, list, " "); for (i = 1; i <= k; i++) allowed[list[i]] = 1
  }
  function folder_of(path,    best, i, f) {
    best = ""
    for (i = 1; i <= n; i++) {
      f = folders[i]
      if (index(path, f "/") == 1 && length(f) > length(best)) best = f
    }
    return best
  }
  function node_of(path,    name) {
    name = path; sub(/.*\//, "", name); sub(/\.[^.]*$/, "", name)
    return folder_of(path) "/" name
  }
  function in_tree(path) { return folder_of(path) != "" }
  {
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    line = rest; sub(/:.*/, "", line)
    text = substr(rest, length(line) + 2)
    if (!in_tree(file) || !match(text, /"[^"]+"/)) next
    header = substr(text, RSTART + 1, RLENGTH - 2)
    from = node_of(file); to = node_of(header)
    if (from == to || folder_of(file) != folder_of(header)) next
    if (!((from, to) in edge)) { edge[from, to] = file ":" line; named[from, to] = header; out[from]++; inc[to]++ }
    node[from] = 1; node[to] = 1
  }
  END {
    # Peel off every class that includes nothing left or is included by nothing left; what
    # stays lies on a loop (or between two).
    do {
      changed = 0
      for (v in node) {
        if (out[v] > 0 && inc[v] > 0) continue
        for (pair in edge) {
          split(pair, ends, SUBSEP)
          if (ends[1] == v) inc[ends[2]]--
          else if (ends[2] == v) out[ends[1]]--
          else continue
          delete edge[pair]
        }
        delete node[v]; changed = 1
      }
    } while (changed)
    for (pair in edge) {
      split(pair, ends, SUBSEP)
      if (ends[1] in allowed && ends[2] in allowed) continue
      printf "%s: includes \"%s\", which includes it back (directly or through its folder)\n", edge[pair], named[pair]
    }
  }' | sort)

if [ "$failures" -gt 0 ]; then
  echo "check-layers: $failures include(s) or link(s) reach a folder or room above their own, climb with ../, start from their own folder or close a loop inside one." >&2
  echo "Give a shared record or number a lower home, or reach up through a hook the upper layer installs (docs/contributing.md, Conventions)." >&2
  exit 1
fi
echo "check-layers: every folder and room includes and links only what lies below it, and no folder includes in a loop."
