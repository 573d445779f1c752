#!/bin/sh
# Every event the programs write to QUORVIN.LOG is listed in quorvin(1)'s
# LOG section and in the README's table of events: the fixed text of each
# LogEvent call (and each console event), every end kind, and every start
# line's kind, taken from the code itself.
#   log_events_test.sh SOURCE_DIR
set -u
top=$1
failed=0
sources=$(find "$top/door" "$top/module" "$top/config" "$top/platform" "$top/console" "$top/comm" -name '*.cc' ! -name '*_test.cc')

events=$(
  {
    # LogEvent(d, "fixed text" + ...) and the console server's Event("...").
    grep -ho 'LogEvent([a-z.]*, "[^"]*"\|[^A-Za-z_]Event("[^"]*"' $sources | sed 's/^[^"]*"//; s/"$//'
    # The end kinds: "end: " and the text EndText gives each kind.
    sed -n 's/.*return WithReason("\([^"]*\)".*/end: \1/p' "$top/door/node_log.cc" | grep -v 'end: unknown'
    # The start lines: "start: " and the kind of line.
    sed -n 's/.*return "\(start: [a-z]*\).*/\1/p' "$top/module/module_main.cc"
    awk '/::LineDescription\(\)/ { inside = 1 } inside && /^}/ { inside = 0 }
         inside { while (match($0, /"[a-z][a-z ]*"/)) { print "start: " substr($0, RSTART + 1, RLENGTH - 2); $0 = substr($0, RSTART + RLENGTH) } }' \
      $(grep -l '::LineDescription()' $sources)
  } | sed 's/[ :]*$//; s/ *$//' | grep -v '^start: *$' | grep -v '^start: terminal\|^start: none$' | sort -u
)
[ -n "$events" ] || { echo "no log events found in the code"; exit 1; }

# The manual page's LOG section as a sysop reads it, each paragraph on one line.
manual=$(LC_ALL=C MANWIDTH=1000 man -l "$top/man/quorvin.1" 2>/dev/null | sed -n '/^THE LOG/,/^HOT KEYS/p' | sed 's/  */ /g')
# The README's table of events.
readme=$(sed -n '/^## The node log/,/^## /p' "$top/README.md" | grep '^|')

count=0
while IFS= read -r event; do
  count=$((count + 1))
  case "$manual" in
    *"$event"*) ;;
    *) echo "quorvin(1)'s LOG section lacks the event \"$event\""; failed=1 ;;
  esac
  case "$readme" in
    *"\`$event"*) ;;
    *) echo "the README's table of log events lacks \"$event\""; failed=1 ;;
  esac
done <<EOF
$events
EOF

# Every gift's name and every fixed result of one.
gifts=$(grep -ho 'LogGift(g, "[^"]*", [^;]*' "$top/module/beg.cc" | grep -o '"[^"]*"' | tr -d '"' | sed 's/ *$//' | sort -u)
while IFS= read -r word; do
  case "$manual" in *"$word"*) ;; *) echo "quorvin(1)'s LOG section lacks the gift text \"$word\""; failed=1 ;; esac
  case "$readme" in *"$word"*) ;; *) echo "the README's table of log events lacks the gift text \"$word\""; failed=1 ;; esac
done <<EOF
$gifts
EOF

# A file's failure names the operation after the system's reason (".../TOPDART.DAT:
# Input/output error while reading"): a quoted file or configuration error
# without it is an old text.
reasons='No such file or directory|Permission denied|Resource temporarily unavailable|No locks available|Is a directory|No space left on device|Input/output error|Read-only file system'
for doc in "$top/README.md" "$top/man/quorvin.1" "$top/man/quorcfg.1"; do
  stale=$(grep -noE "(file|configuration) error: [^ \`\"]+: ($reasons)( while [a-z]+)?" "$doc" | grep -v ' while [a-z]*$')
  if [ -n "$stale" ]; then
    echo "$(basename "$doc") quotes file errors without the operation that failed:"; echo "$stale"; failed=1
  fi
done
[ $failed = 0 ] && echo "all $count log events of the code are in quorvin(1) and the README"
exit $failed
