#!/bin/sh
# Each program's --help names every long option its manual page lists, and
# every slash option the page describes (.B /L, .BI /B rate). --help after
# a command or in an option's place prints the same help, ends with 0 and
# does nothing else: nothing is made in the directory it runs in.
#   help_test.sh PAGE=PROGRAM...
set -u
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The argument lists, before a final --help, that would do something
# without it.
commands_of() {
  case $(basename "$1") in
    quorvin) printf '%s\n' "1" "1 /L" "--console 1" "--nodes" "--nodes ." ;;
    quorcfg) printf '%s\n' "install ." "install --user" "uninstall ." "status" ;;
    quorvin-hostfix) printf '%s\n' "make made" "make made --node-line" "show made" ;;
    *standin-host) printf '%s\n' "made --layout" "made --layout --first" ;;
  esac
}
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
for pair in "$@"; do
  program=${pair#*=}
  help=$("$program" --help 2>&1)
  commands_of "$program" | while IFS= read -r words; do
    rm -rf "$work/run" && mkdir "$work/run"
    # shellcheck disable=SC2086
    got=$(cd "$work/run" && "$program" $words --help 2>&1 </dev/null)
    code=$?
    [ $code = 0 ] || echo "$program $words --help ends with $code"
    [ "$got" = "$help" ] || echo "$program $words --help does not print the help: $got"
    [ -z "$(ls -A "$work/run")" ] || echo "$program $words --help made $(ls -A "$work/run")"
  done > "$work/said"
  [ -s "$work/said" ] && { cat "$work/said"; failed=1; }
done
[ $failed = 0 ] && echo "every option of the manual pages is in the programs' help"
exit $failed
