#!/bin/sh
# The command-line tool end to end: make a host directory, show it, diff it.
set -eu
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$tool" make "$dir/host" --node 2 --comport 1 --player '3:`%Brandt:7:5000:sex=5:kids=2:armour=Plate' --day 9
for f in NODE2.DAT INFO.2 PLAYER.DAT TIME.DAT LOGNOW.TXT VARN.EXE; do
  [ -f "$dir/host/$f" ] || { echo "missing $f"; exit 1; }
done
[ "$(wc -c < "$dir/host/PLAYER.DAT")" -eq $((4 * 236)) ] || { echo "wrong PLAYER.DAT size"; exit 1; }
"$tool" show "$dir/host" | grep -q '^3: name="`%Brandt" level=7 gold=5000 .* sex=5 horse=0 kids=2 armour="Plate"' \
  || { echo "show does not list the player"; exit 1; }

cp "$dir/host/PLAYER.DAT" "$dir/copy"
"$tool" diff "$dir/host/PLAYER.DAT" "$dir/copy" > "$dir/out" || { echo "identical files differ"; exit 1; }
[ ! -s "$dir/out" ] || { echo "identical files listed differences"; exit 1; }
# Record 3, byte 170 (the status byte) and byte 100 (unnamed).
printf '\000' | dd of="$dir/copy" bs=1 seek=$((3 * 236 + 170)) conv=notrunc 2>/dev/null
printf '\001' | dd of="$dir/copy" bs=1 seek=$((3 * 236 + 100)) conv=notrunc 2>/dev/null
if "$tool" diff "$dir/host/PLAYER.DAT" "$dir/copy" > "$dir/out"; then echo "diff missed a change"; exit 1; fi
grep -q '^record 3: status 1 -> 0$' "$dir/out" || { cat "$dir/out"; exit 1; }
grep -q '^record 3: byte 100 0x.. -> 0x01$' "$dir/out" || { cat "$dir/out"; exit 1; }

if "$tool" make "$dir/bad" --player 'x:Name' 2>/dev/null; then echo "bad --player accepted"; exit 1; fi
if "$tool" make "$dir/bad" --player '1:Name:lvl' 2>/dev/null; then echo "bad level accepted"; exit 1; fi
echo ok
