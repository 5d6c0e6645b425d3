# shellcheck shell=sh disable=SC2154
# The simulated SD card, shared by the card tools (mount, umount, mkdosfs,
# mkfs.ext4, fdisk.sh, df). Sourced after _tool.sh. camapp-board keeps the
# same state (platform/sim_card.h).
#
# State, one value per file in board/state/sd/: present (0/1), part (1 when
# partition 1 exists), fs (what partition 1 holds: none, vfat, ext4 or
# corrupt), mounted (0, 1, or 2 for a mount whose card was pulled),
# capacity_kb, ro, eio, slow_ms, badclus. The card's files live in
# board/card while it is not mounted and are moved to mnt/sd while it is;
# what the board's own mnt/sd held meanwhile waits in board/sd-under.
SD=$BOARD_STATE/sd
SD_DATA=$BOARD_ROOT/board/card
SD_UNDER=$BOARD_ROOT/board/sd-under
SD_MNT=$BOARD_ROOT/mnt/sd
SD_DEV=$BOARD_ROOT/dev

sd_get() {
  v=
  [ -r "$SD/$1" ] && read -r v <"$SD/$1"
  printf '%s' "$v"
}
# Sets v to the integer in state file NAME (0 when absent or bad); no
# subshell, for the tools' frequent paths.
sd_intv() {
  v=
  [ -r "$SD/$1" ] && read -r v <"$SD/$1"
  case $v in '' | *[!0-9]*) v=0 ;; esac
}
sd_int() {
  sd_intv "$1"
  echo "$v"
}
sd_put() { printf '%s\n' "$2" >"$SD/$1.tmp$$" && /bin/mv -f "$SD/$1.tmp$$" "$SD/$1"; }

# Serialises the card's state changes with camapp-board (flock on the same
# file). A board without a card model has no card.
sd_lock() {
  [ -d "$SD" ] || { echo "$TOOL_NAME: no SD host on this board" >&2; exit 1; }
  exec 9>"$SD/.lock"
  /usr/bin/flock 9
}

# "p1" for partition 1, "disk" for the whole card, "" for anything else.
sd_which() {
  case ${1#"$BOARD_ROOT"} in
    /dev/mmcblk0p1) echo p1 ;;
    /dev/mmcblk0) echo disk ;;
    *) echo '' ;;
  esac
}

# Device nodes follow the card: mmcblk0 while a card is in, mmcblk0p1 while
# it also has partition 1.
sd_nodes() {
  if [ "$(sd_int present)" = 1 ]; then
    : >"$SD_DEV/mmcblk0"
    if [ "$(sd_int part)" = 1 ]; then : >"$SD_DEV/mmcblk0p1"; else /bin/rm -f "$SD_DEV/mmcblk0p1"; fi
  else
    /bin/rm -f "$SD_DEV/mmcblk0" "$SD_DEV/mmcblk0p1"
  fi
}

# Where the card's files are now.
sd_files() {
  if [ "$(sd_int mounted)" = 1 ]; then echo "$SD_MNT"; else echo "$SD_DATA"; fi
}

# Empties the card's file store (a new file system).
sd_wipe() {
  d=$(sd_files)
  /bin/rm -rf "$d"
  /bin/mkdir -p "$d"
}

# Sets used to the KB used on the card: the full length of every file
# (pre-allocated files count whole). One find lists the lengths as a sum
# that the shell adds up.
sd_used() {
  sd_intv mounted
  d=$SD_DATA
  [ "$v" = 0 ] || d=$SD_MNT
  used=$(/usr/bin/find "$d" -type f -printf '%s+' 2>/dev/null)
  used=$(((${used}0 + 1023) / 1024))
}
