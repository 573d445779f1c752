#!/bin/sh
# Every program says the project's version, and the Debian changelog's
# newest entry is that version too, so a release changes them together.
#   version_test.sh SOURCE_DIR VERSION NAME=PROGRAM...
set -u
top=$1
version=$2
shift 2
failed=0
for pair in "$@"; do
  name=${pair%%=*}
  program=${pair#*=}
  for option in -V --version; do
    said=$("$program" "$option" 2>&1)
    [ "$said" = "$name $version" ] || { echo "$program $option says '$said', not '$name $version'"; failed=1; }
  done
done
changelog=$(sed -n '1s/^quorvin (\([^)]*\)).*/\1/p' "$top/debian/changelog")
[ "$changelog" = "$version" ] || { echo "debian/changelog is at '$changelog', the project at '$version'"; failed=1; }
[ $failed = 0 ] && echo "every program and the changelog say $version"
exit $failed
