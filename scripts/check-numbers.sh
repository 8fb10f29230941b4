#!/usr/bin/env bash
# The protocol numbers are written once: meeting command numbers in support/MeetingCommands.h,
# GUI command codes and GUI message ids in support/GUICommands.h. Everywhere else code writes
# their names. This refuses, naming file and line:
# - a constant defined with a number under a name one of the two lists holds (a second
#   definition that can drift from the list);
# - a constant in the GUI message range (5040 to 5181) or named like a GUI number
#   (GUI_EXECUTE_..., GUI_MESSAGE_..., GUI_XML_IN_...), outside the GUI list;
# - in the live client's folders, a bare number where a command or GUI number goes: handler
#   registration, the handler table, a packet's command, a GUI command or message.
# The test folders define what they like: they prove the lists, they do not extend them.
set -euo pipefail
cd "$(dirname "$0")/.."

meeting_list=support/MeetingCommands.h
gui_list=support/GUICommands.h
for f in "$meeting_list" "$gui_list"; do
  if [ ! -f "$f" ]; then
    echo "check-numbers: $f is missing" >&2
    exit 2
  fi
done

source scripts/source-files.sh

# The names the two lists give: X(NAME, number...) rows and NAME = number enumerators.
names=$( { grep -oE 'X\([A-Za-z_][A-Za-z0-9_]*, *[0-9]+' "$meeting_list" | sed -E 's/X\(([A-Za-z0-9_]+),.*/\1/'
           grep -oE '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]* = [0-9]+,' "$gui_list" | sed -E 's/^[[:space:]]*([A-Za-z0-9_]+) =.*/\1/'; } |
         sort -u | tr '\n' ' ')
if [ -z "$names" ]; then
  echo "check-numbers: no names found in $meeting_list and $gui_list" >&2
  exit 2
fi

mapfile -t reports < <(source_files |
  grep -vE '^(tests|bench|tools)/' | grep -vxF -e "$meeting_list" -e "$gui_list" | tr '\n' '\0' |
  xargs -0 -r awk -v names="$names" '
  function number_of(text,    i, v, d) {
    if (text !~ /^0[xX]/)
      return text + 0
    v = 0
    for (i = 3; i <= length(text); i++) {
      d = index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
      v = v * 16 + d
    }
    return v
  }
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
      else if (name ~ /^GUI_(EXECUTE|MESSAGE|XML_IN)_/)
        printf "%s:%d: %s is a GUI number; name it in %s\n", FILENAME, FNR, name, "support/GUICommands.h"
    }
    if (live && match(line, /(ReplaceHandler|GUIExecute|ExecuteGUI|PostGUIMessage|PostToGUI|->Execute|::Execute|WriteMeetingPacket|SendText|SendData|SendLineMute)\([[:space:]]*[0-9]+|(->|\.)m_iCommand[[:space:]]*(=|==|!=)[[:space:]]*[1-9][0-9]*/))
      printf "%s:%d: a bare number in \"%s\"; write the name from %s or %s\n", FILENAME, FNR,
             substr(line, RSTART, RLENGTH), "support/MeetingCommands.h", "support/GUICommands.h"
  }')

if [ "${#reports[@]}" -gt 0 ]; then
  printf '%s\n' "${reports[@]}"
  echo "check-numbers: ${#reports[@]} protocol number(s) written outside $meeting_list and $gui_list." >&2
  exit 1
fi
echo "check-numbers: every meeting and GUI number is named in its list."
