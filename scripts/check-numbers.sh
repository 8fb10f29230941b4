#!/usr/bin/env bash
# The protocol numbers are written once, each in its list: meeting command numbers in
# support/MeetingCommands.h, GUI command codes, GUI message ids and the GUI side's video
# requests in support/GUICommands.h, screen-sharing element commands in
# support/ElementCommands.h, the webcam video ('V') command numbers in support/VideoCommands.h,
# the audio media ('M') command numbers in support/AudioCommands.h, the user-id limits and the router's virtual user ids in
# support/MeetingUserIds.h, and the bits of the trace level in support/TraceBits.h.
# Everywhere else code writes their names. This refuses, naming file and line:
# - a number written twice in one list;
# - a constant defined with a number under a name one of the lists holds (a second
#   definition that can drift from the list);
# - a constant in the GUI message range (5040 to 5181) or named like a GUI number (GUI_...),
#   outside the GUI list;
# - a constant holding a virtual user id (3072 to 3075) or the highest participant id (3071)
#   under a user's name, outside the user-id list;
# - a constant named like a trace bit (TRACE_...) outside the trace list;
# - in every folder, a bare number tested against the trace level or a copy of it (a mask
#   with "&" on either side, a comparison, a trace helper's argument), alone or anywhere in
#   a parenthesised mask such as "& (0x2000 | TraceBit::VIEWER_DETAIL)"; a mask of several
#   bits gets its name in the trace list too;
# - in the live client's folders, a bare number where a command, GUI number or virtual user
#   id goes: handler registration, the handler table, a packet's command, a GUI command or
#   message, a comparison with a user id (in parentheses or not).
# The test folders define what they like: they prove the lists, they do not extend them.
set -euo pipefail
cd "$(dirname "$0")/.."

meeting_list=support/MeetingCommands.h
gui_list=support/GUICommands.h
element_list=support/ElementCommands.h
user_list=support/MeetingUserIds.h
trace_list=support/TraceBits.h
video_list=support/VideoCommands.h
audio_list=support/AudioCommands.h
lists=("$meeting_list" "$gui_list" "$element_list" "$user_list" "$trace_list" "$video_list" "$audio_list")
for f in "${lists[@]}"; do
  if [ ! -f "$f" ]; then
    echo "check-numbers: $f is missing" >&2
    exit 2
  fi
done

source scripts/source-files.sh

# Each list's rows as "file name value": X(NAME, number...) rows (decimal or hex), NAME = number
# enumerators and constexpr int NAME = value definitions; a list may lack some of the forms.
rows=$(for f in "${lists[@]}"; do
         { grep -oE 'X\([A-Za-z_][A-Za-z0-9_]*, *(0[xX][0-9A-Fa-f]+|[0-9]+)' "$f" |
             sed -E 's/X\(([A-Za-z0-9_]+), *(0[xX][0-9A-Fa-f]+|[0-9]+)/\1 \2/'
           grep -E '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]* = [0-9]+,' "$f" | sed -E 's/^[[:space:]]*([A-Za-z0-9_]+) = ([0-9]+),.*/\1 \2/'
           grep -E '^constexpr int [A-Za-z_][A-Za-z0-9_]* = [^;]+;' "$f" | sed -E 's/^constexpr int ([A-Za-z0-9_]+) = ([^;]+);.*/\1 \2/' |
             awk '{ value = $0; sub(/^[^ ]+ /, "", value); gsub(/ /, "", value); print $1, value }'
           true; } | sed "s#^#$f #"
       done)
names=$(awk '{ print $2 }' <<<"$rows" | sort -u | tr '\n' ' ')
if [ -z "$names" ]; then
  echo "check-numbers: no names found in ${lists[*]}" >&2
  exit 2
fi

# A number as written (decimal or 0x hex) to its value.
number_of='
  function number_of(text,    i, v, d) {
    if (text !~ /^0[xX]/)
      return text + 0
    v = 0
    for (i = 3; i <= length(text); i++) {
      d = index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
      v = v * 16 + d
    }
    return v
  }'

# The operand of a trace test: the first number written bare in it, wherever the mask's
# parentheses put it, or "" when every bit is named.
trace_operands='
  function bare_number(text) {
    if (match(" " text, /[^A-Za-z0-9_](0[xX][0-9A-Fa-f]+|[0-9]+)/))
      return substr(" " text, RSTART + 1, RLENGTH - 1)
    return ""
  }
  # The operand that starts at i: a parenthesised group (to its closing parenthesis) or a
  # name or number.
  function operand_after(s, i,    depth, c, t) {
    while (substr(s, i, 1) ~ /[[:space:]]/) i++
    if (substr(s, i, 1) != "(") {
      t = substr(s, i)
      return match(t, /^[A-Za-z0-9_:.]+/) ? substr(t, 1, RLENGTH) : ""
    }
    depth = 0
    for (c = i; c <= length(s); c++) {
      if (substr(s, c, 1) == "(") depth++
      else if (substr(s, c, 1) == ")" && --depth == 0) break
    }
    return substr(s, i, c - i + 1)
  }
  # The operand that ends at i, read backwards the same way.
  function operand_before(s, i,    depth, c, t) {
    while (i > 0 && substr(s, i, 1) ~ /[[:space:]]/) i--
    if (substr(s, i, 1) != ")") {
      t = substr(s, 1, i)
      return match(t, /[A-Za-z0-9_:.]+$/) ? substr(t, RSTART) : ""
    }
    depth = 0
    for (c = i; c > 0; c--) {
      if (substr(s, c, 1) == ")") depth++
      else if (substr(s, c, 1) == "(" && --depth == 0) break
    }
    return substr(s, c, i - c + 1)
  }
  # The first argument of the call whose "(" is at i.
  function first_argument(s, i,    depth, c, ch) {
    depth = 0
    for (c = i; c <= length(s); c++) {
      ch = substr(s, c, 1)
      if (ch == "(") depth++
      else if (ch == ")" && --depth == 0) break
      else if (ch == "," && depth == 1) break
    }
    return substr(s, i + 1, c - i - 1)
  }
  # Every test of the trace level in line: the bare number one of them is written with, or "".
  # (The helpers match too, so each loop keeps its own place.)
  function bare_trace_bit(line,    rest, from, size, o, name) {
    # The level (or a copy) on the left of "&", "==" or "!=".
    rest = line
    while (match(rest, /[Tt]race(Level|Flags)(\(\))?(\.load\(\))?\)?[[:space:]]*(&|==|!=)/)) {
      from = RSTART; size = RLENGTH
      if (!(substr(rest, from + size - 1, 1) == "&" && substr(rest, from + size, 1) ~ /[&=]/)) {
        o = operand_after(rest, from + size)
        if (bare_number(o) != "") return substr(rest, from, size) " " o
      }
      rest = substr(rest, from + size)
    }
    # The level on the right of "&" (a mask written first).
    rest = line
    while (match(rest, /[^&]&[[:space:]]*\(*[[:space:]]*[A-Za-z0-9_:.>-]*[Tt]race(Level|Flags)/)) {
      from = RSTART; size = RLENGTH
      o = operand_before(rest, from)
      if (bare_number(o) != "") return o " " substr(rest, from + 1, size - 1)
      rest = substr(rest, from + size)
    }
    # A trace helper (Trace, Traced) takes its bit first.
    rest = line
    while (match(rest, /(^|[^A-Za-z0-9_])Traced?\(/)) {
      from = RSTART; size = RLENGTH
      o = first_argument(rest, from + size - 1)
      if (bare_number(o) != "") {
        name = substr(rest, from, size); sub(/^[^A-Za-z]/, "", name)
        return name o ")"
      }
      rest = substr(rest, from + size)
    }
    return ""
  }'

# A number written twice in one list names two things.
mapfile -t reports < <(awk "$number_of"'
  $3 ~ /^([0-9]+|0[xX][0-9A-Fa-f]+)$/ { key = $1 " " number_of($3)
                                        if (key in seen) printf "%s: %s and %s are both %s\n", $1, seen[key], $2, $3
                                        else seen[key] = $2 }' <<<"$rows")

mapfile -t -O "${#reports[@]}" reports < <(source_files |
  grep -vE '^(tests|bench|tools)/' | grep -vxF "${lists[@]/#/-e}" | tr '\n' '\0' |
  xargs -0 -r awk -v names="$names" "$number_of$trace_operands"'
  BEGIN { n = split(names, a, " "); for (i = 1; i <= n; i++) listed[a[i]] = 1 }
  FNR == 1 { live = FILENAME ~ /^(client|facade|media|sharing)\// }
  {
    line = $0
    sub(/\/\/.*/, "", line)                 # comments say what they like
    gsub(/"([^"\\]|\\.)*"/, "\"\"", line)   # so do texts
    if (match(line, /constexpr[[:space:]]+(unsigned[[:space:]]+)?(int|short|long|uint16_t|int16_t|uint32_t|int32_t|unsigned)[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*=[[:space:]]*(0[xX][0-9A-Fa-f]+|[0-9]+)[[:space:]]*;/)) {
      def = substr(line, RSTART, RLENGTH)
      name = def; sub(/[[:space:]]*=.*/, "", name); sub(/.*[[:space:]]/, "", name)
      value = def; sub(/.*=[[:space:]]*/, "", value); sub(/[[:space:]]*;.*/, "", value)
      number = number_of(value)
      if (name in listed)
        printf "%s:%d: %s is defined again with a number; use the shared name\n", FILENAME, FNR, name
      else if (number >= 5040 && number <= 5181)
        printf "%s:%d: %s = %s lies in the GUI message range; name it in %s\n", FILENAME, FNR, name, value, "support/GUICommands.h"
      else if (name ~ /^GUI_/)
        printf "%s:%d: %s is a GUI number; name it in %s\n", FILENAME, FNR, name, "support/GUICommands.h"
      else if (((number >= 3072 && number <= 3075) || number == 3071) && name ~ /USER|VIEWER|RELAY|SENDER|_ID$/)
        printf "%s:%d: %s = %s is a user id of the meeting; name it in %s\n", FILENAME, FNR, name, value, "support/MeetingUserIds.h"
      else if (name ~ /^TRACE_/)
        printf "%s:%d: %s is a trace bit; name it in %s\n", FILENAME, FNR, name, "support/TraceBits.h"
    }
    # The trace level and its copies (m_iTraceLevel, a manager'"'"'s m_iTraceFlags, a layout'"'"'s
    # iTraceLevel, TraceFlags()) and the trace helpers (Trace, Traced) take a bit by its name.
    if ((test = bare_trace_bit(line)) != "")
      printf "%s:%d: a bare trace bit in \"%s\"; write its name (or a mask'"'"'s) from %s\n", FILENAME, FNR,
             test, "support/TraceBits.h"
    if (live && match(line, /(ReplaceHandler|GUIExecute|ExecuteGUI|PostGUIMessage|PostToGUI|->Execute|::Execute|WriteMeetingPacket|MeetingOutbox::Send|SendText|SendData|SendLineMute)\([[:space:](]*[0-9]+|g_aHandlers\[[[:space:](]*[0-9]+|(->|\.)m_iCommand[[:space:]]*(=|==|!=)[[:space:](]*[1-9][0-9]*|User[Ii]d[[:space:]]*(==|!=|<=|>=|<|>)[[:space:](]*30(7[1-5])([^0-9]|$)/))
      printf "%s:%d: a bare number in \"%s\"; write the name from its list\n", FILENAME, FNR,
             substr(line, RSTART, RLENGTH)
  }')

if [ "${#reports[@]}" -gt 0 ]; then
  printf '%s\n' "${reports[@]}"
  echo "check-numbers: ${#reports[@]} protocol or trace number(s) written twice or outside ${lists[*]}." >&2
  exit 1
fi
echo "check-numbers: every meeting, GUI, element, video, audio, user and trace number is named once, in its list."
