#!/bin/sh
# Each program's --help names every long option its manual page lists, and
# every slash option the page describes (.B /L, .BI /B rate).
#   help_test.sh PAGE=PROGRAM...
set -u
failed=0
for pair in "$@"; do
  page=${pair%%=*}
  program=${pair#*=}
  help=$("$program" --help 2>&1)
  for option in $(sed -n 's/.*\\-\\-\([a-z][a-z\\-]*\).*/\1/p' "$page" | sed 's/\\-/-/g' | sort -u); do
    case "$help" in
      *"--$option"*) ;;
      *) echo "$program --help lacks --$option, which $(basename "$page") lists"; failed=1 ;;
    esac
  done
  for option in $(sed -n 's|^\.BI* \(/[A-Z]\)[ a-z]*$|\1|p' "$page" | sort -u); do
    case "$help" in
      *"  $option"*) ;;
      *) echo "$program --help lacks $option, which $(basename "$page") describes"; failed=1 ;;
    esac
  done
done
[ $failed = 0 ] && echo "every option of the manual pages is in the programs' help"
exit $failed
