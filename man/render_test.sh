#!/bin/sh
# Renders each manual page with groff's warnings all on and through man(1)
# as a sysop reads it; any warning, and any word broken at 80 columns, fails. quorvin.rat.5 must name every key
# of the sample QUORVIN.RAT.
#   render_test.sh SOURCE_DIR PAGE...
set -u
top=$1
shift
failed=0
for page in "$@"; do
  file=$top/man/$page
  warnings=$(groff -man -ww -z "$file" 2>&1)
  if [ -n "$warnings" ]; then
    echo "groff warns on $page:"; echo "$warnings"; failed=1
  fi
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "man warns on $page:"; echo "$warnings"; failed=1
  fi
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file" 2>/dev/null)
  case "$text" in
    *NAME*SYNOPSIS*|*NAME*DESCRIPTION*) ;;
    *) echo "$page renders without its NAME and SYNOPSIS or DESCRIPTION"; failed=1 ;;
  esac
  # At 80 columns no word is broken at a line's end (groff marks the break
  # with U+2010), so no quoted message is cut in two.
  broken=$(printf '%s\n' "$text" | grep -n "$(printf '\342\200\220')\$")
  if [ -n "$broken" ]; then
    echo "$page breaks words at 80 columns:"; echo "$broken"; failed=1
  fi
done
for key in $(sed -n 's/^\([A-Z]*\)=.*/\1/p' "$top/module/QUORVIN.RAT"); do
  grep -q "^\.B[R]* $key\b" "$top/man/quorvin.rat.5" || { echo "quorvin.rat.5 lacks the key $key"; failed=1; }
done
[ $failed = 0 ] && echo "manual pages render without warnings"
exit $failed
