#!/bin/sh
# Simulated board partition script: "fdisk.sh /dev/mmcblk0 p|n|d" prints the
# partition table, creates partition 1 over the whole card, or deletes it
# ("-l" prints too). It never reaches the PC's disks.
# Resolved only when reached through a link or a relative path (see _tool.sh).
case $0 in
  /*/./* | /*/../* | *//*) tool_path=$(readlink -f "$0") ;;
  /*) if [ -L "$0" ]; then tool_path=$(readlink -f "$0"); else tool_path=$0; fi ;;
  *) tool_path=$(readlink -f "$0") ;;
esac
. "${tool_path%/*}/_tool.sh"
board_log "$@"
[ -d "$BOARD_STATE/sd" ] || exit 0
. "${tool_path%/*}/_card.sh"
dev='' cmd=p
for a in "$@"; do
  case $a in -l) cmd=p ;; /*) dev=$a ;; *) cmd=$a ;; esac
done
[ -z "$dev" ] && exit 0
sd_lock
[ "$(sd_which "$dev")" = disk ] && [ -e "$SD_DEV/mmcblk0" ] || { echo "fdisk: can't open '$dev'" >&2; exit 1; }
show=${dev#"$BOARD_ROOT"}
cap=$(sd_int capacity_kb)
case $cmd in
  p)
    echo "Disk $show: $((cap / 1024)) MB, $((cap * 1024)) bytes"
    echo "   Device Boot      Start         End      Blocks  Id System"
    [ "$(sd_int part)" = 1 ] && printf '%sp1            8192 %11d %11d   c Win95 FAT32 (LBA)\n' "$show" "$((cap * 2 - 1))" "$((cap - 4096))"
    ;;
  n)
    [ "$(sd_int mounted)" = 1 ] && { echo "fdisk: $show is in use" >&2; exit 1; }
    if [ "$(sd_int part)" != 1 ]; then
      sd_put part 1
      sd_put fs none
      sd_nodes
    fi
    ;;
  d)
    [ "$(sd_int mounted)" = 1 ] && { echo "fdisk: $show is in use" >&2; exit 1; }
    sd_put part 0
    sd_put fs none
    sd_nodes
    ;;
  *) echo "fdisk: unknown command '$cmd'" >&2; exit 1 ;;
esac
exit 0
