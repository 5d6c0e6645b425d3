# shellcheck shell=sh disable=SC2154
# Sourced by every simulated tool of the board, after the tool has set
# tool_path to its own path: "$0" itself when that is absolute, free of "."
# and ".." parts and no link (the PATH lookup gives exactly that), else
# readlink -f "$0"; tools run often, and a readlink costs a process start
# each time. Sets BOARD_ROOT from
# the tool's own place (a tool acts on its own board only, whatever the
# environment says) and offers the helpers below. The PC's own tools are
# called by absolute path (/bin/date), never through PATH, where the board's
# tools come first.

case $tool_path in
  */board/bin/*) BOARD_ROOT=${tool_path%/board/bin/*} ;;
  */bin/*) BOARD_ROOT=${tool_path%/bin/*} ;;
  *) echo "board tool outside a board: $0" >&2; exit 1 ;;
esac
BOARD_STATE=$BOARD_ROOT/board/state
TOOL_NAME=${0##*/}
TZ=${TZ:-UTC}
export TZ

# Appends the tool's argv to the board's command log, one line, as the camera
# would have seen it (paths under the board root shown as device paths);
# arguments that are empty or hold blanks or quotes are single-quoted.
board_log() {
  line=$TOOL_NAME
  for a in "$@"; do
    case $a in
      "$BOARD_ROOT"/*) a=${a#"$BOARD_ROOT"} ;;
      "${CAMAPP_ROOT:-/nonexistent}"/*) a=${a#"$CAMAPP_ROOT"} ;;
    esac
    case $a in
      '' | *[!A-Za-z0-9_./:=@%+,-]*) board_quote ;;
    esac
    line="$line $a"
  done
  [ -d "$BOARD_ROOT/board/log" ] || mkdir -p "$BOARD_ROOT/board/log"
  printf '%s\n' "$line" >>"$BOARD_ROOT/board/log/cmd.log"
}

# Single-quotes $a for board_log, each ' written as '\'' (no sed run).
board_quote() {
  q='' rest=$a
  while :; do
    case $rest in
      *"'"*) q="$q${rest%%"'"*}'\\''" rest=${rest#*"'"} ;;
      *) break ;;
    esac
  done
  a="'$q$rest'"
}

# Reads an integer state file (offsets in seconds); 0 when absent or bad.
state_int() {
  v=
  [ -r "$BOARD_STATE/$1" ] && read -r v <"$BOARD_STATE/$1"
  case $v in
    '' | - | *[!0-9-]* | ?*-*) echo 0 ;;
    *) echo "$v" ;;
  esac
}

# Replaces a state file atomically: state_put NAME TEXT
state_put() {
  [ -d "$BOARD_STATE" ] || mkdir -p "$BOARD_STATE"
  printf '%s\n' "$2" >"$BOARD_STATE/$1.tmp$$" && mv -f "$BOARD_STATE/$1.tmp$$" "$BOARD_STATE/$1"
}

host_now() { /bin/date +%s; }
