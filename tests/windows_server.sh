#!/bin/sh
# The stand-in player's COM server under Wine, driven by server-probe.exe and the batch: one
# library for every client of a server, changes saved whatever order a client releases in or
# if it is killed, the server ending after such a client, and the batch's one line when the
# server is killed under it.
# Usage: windows_server.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
set -u
build=$(cd "$1" && pwd)
linux=${2:-}
if [ -z "$linux" ] || [ ! -x "$linux/standin/player-library" ]; then
  echo "needs a Linux build of the project (configure with -DLINUX_BUILD_DIR=...)"
  exit 1
fi
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
wine() { sh "$build/wine-run" "$@" </dev/null; }
drive="$WINEPREFIX/drive_c"
work=$(mktemp -d)
checks=0
failures=0
check() {  # check DESCRIPTION COMMAND...
  checks=$((checks + 1))
  description=$1
  shift
  if "$@"; then echo "ok   - $description"; else echo "FAIL - $description"; failures=$((failures + 1)); fi
}
# library FIELD: the top-level FIELD of the library, or the artwork of track FIELD (a number).
library() {
  /usr/bin/python3 -c "
import json, sys
d = json.load(open(sys.argv[1]))
key = sys.argv[2]
print(d[key] if not key.isdigit() else [t.get('artwork') for t in d['tracks'] if t['id'] == int(key)][0])
" "$drive/Player/library.json" "$1"
}
fresh() {
  rm -rf "$drive/Player" "$drive/Image"
  DRIVE_C="$drive" "$linux/standin/player-library" demo >/dev/null
}
# Waits until every process of the prefix (the server too) has ended; false after $1 seconds.
ended() { timeout "$1" /usr/lib/wine/wineserver -w; }
wine "$build/standin-player.exe" /RegServer

# 1. Two clients at once share one library: both moves count (2 + 3 from the first track).
fresh
wine "$build/server-probe.exe" next 2 &
wine "$build/server-probe.exe" next 3
second=$?
wait $!
first=$?
check "two clients: both ran" [ "$first$second" = 00 ]
check "two clients: the servers ended" ended 60
check "two clients: both clients' moves are in the library" [ "$(library current)" = 211 ]

# 2. A delete made through an item held after the application object was released is saved.
fresh
check "release order: the probe ran" wine "$build/server-probe.exe" release-app-first
check "release order: the server ended" ended 30
check "release order: the delete is in the library" [ "$(library 101)" = "[]" ]

# 3. A client killed while it held objects: its changes are saved soon after, and the server
# ends once no call has come for STANDIN_IDLE_SECONDS.
fresh
STANDIN_IDLE_SECONDS=3 wine "$build/server-probe.exe" die
sleep 2.5
check "killed client: its move is saved while the server still runs" [ "$(library current)" = 102 ]
check "killed client: its delete is saved" [ "$(library 102)" = "['Artwork/coffee-back.png']" ]
check "killed client: the server ends on its own" ended 30

# 4. The server killed under a running batch: exit 0, and one line on standard error. The server
# is busy from its 200th call on, so that the kill lands while the batch is in its pass however
# fast the machine is.
rm -rf "$drive/Player" "$drive/Image"
"$linux/tools/artwork-benchmark" --make "$drive" 400
PLAYER_BUSY=at:200:60000 wine "$build/artwork-batch.exe" >"$work/out" 2>"$work/err" &
batch=$!
sleep 4
wine taskkill /f /im standin-player.exe >/dev/null  # this prefix's server only
wait $batch
status=$?
check "killed server: the batch exits 0" [ "$status" = 0 ]
check "killed server: standard error says the player stopped answering, in one line" \
  sh -c "[ \$(wc -l <'$work/err') = 1 ] && grep -q 'the pass ended early: .*the player stopped answering' '$work/err'"
/usr/lib/wine/wineserver -k  # a server killed by force leaves its registration until then

# 5. The player's faults reach the batch by name, across the process boundary: an error (its code
# carried in the player's exception), a name the player does not know, an answer of the wrong
# type. Each ends the pass with one line naming the call and its code; the server still ends.
for fault in "1:error|get_CurrentTrack failed (0x80004005)" \
             "unknown-name:Album|get_Album failed (0x80020006)" \
             "wrong-type:TrackDatabaseID|get_TrackDatabaseID failed (0x80020005)"; do
  fresh
  PLAYER_FAULT=${fault%%|*} wine "$build/artwork-batch.exe" >"$work/out" 2>"$work/err"
  status=$?
  check "fault ${fault%%|*}: the batch exits 0" [ "$status" = 0 ]
  check "fault ${fault%%|*}: standard error names the call and its code, in one line" \
    sh -c "[ \$(wc -l <'$work/err') = 1 ] && grep -qF '${fault#*|}' '$work/err'"
  check "fault ${fault%%|*}: the server ends" ended 30
  check "fault ${fault%%|*}: the first track keeps its artwork" \
    [ "$(library 101)" = "['Artwork/morning.png']" ]
done
# An answer in another type that a scripting client takes (an ID as VT_I2, 2) is taken: the
# run goes to the end, saying nothing.
fresh
rm -rf "$work/linux-drive" && mkdir -p "$work/linux-drive" && cp -R "$drive/Player" "$work/linux-drive/"
PLAYER_FAULT=wrong-type:TrackDatabaseID:2 wine "$build/artwork-batch.exe" >"$work/out" 2>"$work/err"
DRIVE_C="$work/linux-drive" "$linux/artwork-batch" 2>/dev/null | sed 's/$/\r/' >"$work/expected"
check "an ID answered as VT_I2: the run ends without a word" [ ! -s "$work/err" ]
check "an ID answered as VT_I2: the console is a clean run's" cmp -s "$work/out" "$work/expected"
check "an ID answered as VT_I2: the server ends" ended 30

# 6. A busy player (its message filter refusing calls by name for a while) is waited for: busy
# for 2 s at a move, at a save, at a deletion, at a save answering "retry later" (which Wine's
# COM carries out at once), and at every third call for 50 ms: console, summary and library are
# a clean run's. Busy past the batch's wait (1 s here) at a move, a deletion or a read for the
# table: the pass ends (at once, not once the player takes calls again) with one line saying
# that the player stayed busy, no track loses its artwork, and the server ends (every object
# released). The calls are found in the Linux build's log of the same run.
fresh
mkdir -p "$work/log-drive" && cp -R "$drive/Player" "$work/log-drive/"
DRIVE_C="$work/log-drive" PLAYER_CALL_LOG="$work/calls" "$linux/artwork-batch" >/dev/null 2>&1
# call OPERATION: the place of the first such call in the run (counting from 1).
call() { grep -n "^$1" "$work/calls" | head -1 | cut -d: -f1; }
# a_run NAME [VARIABLE=VALUE...]: runs the batch on the demo library with those variables set,
# keeping console, summary, standard error and library (once the server has written it back)
# as $work/NAME.*.
a_run() {
  fresh
  cp "$drive/Player/library.json" "$work/$1.before.json"
  name=$1
  shift
  env "$@" sh "$build/wine-run" "$build/artwork-batch.exe" </dev/null >"$work/$name.out" 2>"$work/$name.err"
  set -- "$name"
  ended 30 && echo ended >"$work/$1.ended"
  cp "$drive/Image/ArtworkSummary.txt" "$work/$1.summary" 2>/dev/null
  DRIVE_C="$drive" "$linux/standin/player-library" show >"$work/$1.library"
  cp "$drive/Player/library.json" "$work/$1.json"
}
# keeps_artwork BEFORE AFTER: whether every track with artwork in library BEFORE has some in AFTER.
keeps_artwork() {
  /usr/bin/python3 -c "
import json, sys
art = [{t['id']: t.get('artwork') for t in json.load(open(f))['tracks']} for f in sys.argv[1:]]
sys.exit(any(a and not art[1].get(i) for i, a in art[0].items()))
" "$1" "$2"
}
a_run clean
check "busy: the clean run says nothing" [ ! -s "$work/clean.err" ]
for busy in "at:$(call next):2000|a move" "at:$(call save):2000|a save" \
            "at:$(call delete):2000|a deletion" "at:$(call save):2000:retry-later|a save, retry later" \
            "every:3:50|a third of the calls"; do
  what=${busy#*|}
  a_run busy "PLAYER_BUSY=${busy%%|*}"
  check "busy at $what: nothing on standard error" [ ! -s "$work/busy.err" ]
  # What the batch said, kept in the test's output where a check fails (the folder goes).
  [ ! -s "$work/busy.err" ] || sed 's/^/# /' "$work/busy.err"
  for part in out summary library; do
    check "busy at $what: the $part is a clean run's" cmp -s "$work/clean.$part" "$work/busy.$part"
  done
  check "busy at $what: the server ends" [ -f "$work/busy.ended" ]
  rm -f "$work/busy.ended"
done
for busy in "next|NextTrack" "delete|" "number|"; do
  operation=${busy%%|*}
  a_run busy ARTWORK_BATCH_BUSY_SECONDS=1 "PLAYER_BUSY=at:$(call "$operation"):3000"
  check "busy past the wait at a $operation: one line says the player stayed busy" \
    sh -c "[ \$(wc -l <'$work/busy.err') = 1 ] && grep -q 'the pass ended early: .*${busy#*|}.*the player stayed busy' '$work/busy.err'"
  check "busy past the wait at a $operation: every track keeps its artwork" \
    keeps_artwork "$work/busy.before.json" "$work/busy.json"
  check "busy past the wait at a $operation: the server ends" [ -f "$work/busy.ended" ]
  rm -f "$work/busy.ended"
done

# 7. Per user: /RegServerPerUser writes the class to the user's hive only, and
# /UnregServerPerUser takes it away. (Wine starts local servers only from the machine's hive,
# so a batch cannot be run against it here.)
wine "$build/standin-player.exe" /UnregServer
class_key='Software\Classes\CLSID\{DC0C2640-1415-4644-875C-6F4D769839BA}\LocalServer32'
# registered_in HIVE: whether the class is registered for this build's server in HIVE.
registered_in() {
  sh "$build/wine-run" reg query "$1\\$class_key" /ve </dev/null 2>/dev/null |
    grep -qi 'standin-player.exe'
}
not_registered_in() { ! registered_in "$1"; }
check "per user: /RegServerPerUser" wine "$build/standin-player.exe" /RegServerPerUser
check "per user: the class is in the user's hive" registered_in HKCU
check "per user: and not in the machine's" not_registered_in HKLM
wine "$build/standin-player.exe" /UnregServerPerUser
check "per user: /UnregServerPerUser removes it" not_registered_in HKCU

# 8. Registration never replaces another program's: with another program registered for the
# class (as a local server or in process), or another type library for one of its interfaces,
# /RegServer refuses and changes nothing, and /UnregServer leaves the other program's entry.
wine "$build/standin-player.exe" /UnregServer
class='HKLM\Software\Classes\CLSID\{DC0C2640-1415-4644-875C-6F4D769839BA}'
interface='HKLM\Software\Classes\Interface\{9DD6680B-3EDC-40DB-A771-E6FE4832E34A}'
for foreign in "$class\LocalServer32|C:\Other Player\player.exe -Embedding|is registered for C:\Other Player\player.exe" \
               "$class\InprocServer32|C:\Other Player\player.dll|is registered in process" \
               "$interface\TypeLib|{00000000-1111-2222-3333-444444444444}|is registered for the type library"; do
  key=${foreign%%|*}
  rest=${foreign#*|}
  value=${rest%%|*}
  says=${rest#*|}
  wine reg add "$key" /ve /d "$value" /f >/dev/null
  wine "$build/standin-player.exe" /RegServer 2>"$work/err"
  status=$?
  check "guard ($key): /RegServer refuses" [ "$status" = 3 ]
  wine "$build/standin-player.exe" /RegServerPerUser 2>/dev/null
  status=$?
  check "guard ($key): /RegServerPerUser refuses" [ "$status" = 3 ]
  check "guard ($key): the message names the other registration" grep -qF "$says" "$work/err"
  check "guard ($key): the other entry is as it was" \
    sh -c "sh '$build/wine-run' reg query '$key' /ve </dev/null | grep -qF '$value'"
  wine "$build/standin-player.exe" /UnregServer
  check "guard ($key): /UnregServer leaves it" \
    sh -c "sh '$build/wine-run' reg query '$key' /ve </dev/null | grep -qF '$value'"
  wine reg delete "${key%\\*}" /f >/dev/null
done

# 9. Nor over any entry of another program's in the class key: with only an AppID value, a
# TreatAs or a ProgID subkey there, /RegServer refuses, naming the entry, and changes nothing;
# /UnregServer leaves the key as it was. Once ours, registering again is fine, and unregistering
# leaves no trace.
wine "$build/standin-player.exe" /UnregServer
# class_key_dump: the class key and everything under it, as reg shows it.
class_key_dump() { sh "$build/wine-run" reg query "$class" /s </dev/null 2>/dev/null; }
for entry in "AppID|/v|AppID|{11111111-2222-3333-4444-555555555555}" \
             "TreatAs|$class\TreatAs|/ve|{11111111-2222-3333-4444-555555555555}" \
             "ProgID|$class\ProgID|/ve|Other.Player.1"; do
  name=${entry%%|*}
  rest=${entry#*|}
  if [ "$name" = AppID ]; then
    wine reg add "$class" /v AppID /d "${rest##*|}" /f >/dev/null
  else
    wine reg add "${rest%%|*}" /ve /d "${rest##*|}" /f >/dev/null
  fi
  class_key_dump >"$work/before"
  wine "$build/standin-player.exe" /RegServer 2>"$work/err"
  status=$?
  check "guard ($name only): /RegServer refuses" [ "$status" = 3 ]
  check "guard ($name only): the message names the entry" grep -qF "$name" "$work/err"
  class_key_dump >"$work/after"
  check "guard ($name only): the class key is as it was" cmp -s "$work/before" "$work/after"
  wine "$build/standin-player.exe" /UnregServer
  class_key_dump >"$work/after"
  check "guard ($name only): /UnregServer leaves it" cmp -s "$work/before" "$work/after"
  wine reg delete "$class" /f >/dev/null
done
check "ours: /RegServer" wine "$build/standin-player.exe" /RegServer
check "ours: /RegServer again" wine "$build/standin-player.exe" /RegServer
wine "$build/standin-player.exe" /UnregServer
check "ours: /UnregServer leaves no class key" sh -c "! sh '$build/wine-run' reg query '$class' </dev/null >/dev/null 2>&1"

rm -rf "$work" "$drive/Player" "$drive/Image"
echo "$((checks - failures)) passed, $failures failed"
[ "$failures" = 0 ]
