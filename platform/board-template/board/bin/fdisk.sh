#!/bin/sh
# Simulated board tool: records its arguments in the board's command log and
# succeeds; it never reaches the PC's disks, clock or power.
tool_path=$(readlink -f "$0")
. "${tool_path%/*}/_tool.sh"
board_log "$@"
exit 0
