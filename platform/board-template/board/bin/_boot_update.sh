# shellcheck shell=sh
# Sourced by the simulated reboot after _card.sh: the camera's start-up updater. A package
# unpacked on the card ("update" with its "version" file) whose
# version differs from the installed one is installed before the program
# starts again: the files under its "firmware" folder go to the board's
# firmware folder "board/firmware", and its version file replaces
# "usr/cfg/version". What it did goes to the board log.
version_of() {
  v=
  [ -r "$1" ] || return 0
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in version=*) v=${line#version=}; break ;; esac
  done <"$1"
  printf '%s' "$v"
}

boot_update() {
  # The card's files are in mnt/sd while it is mounted and in board/card
  # while it is not (_card.sh); an orderly stop may be unmounting it right
  # now, so the card's lock is taken (held until the tool ends) and the card
  # read where it is.
  sd_lock
  sd_intv mounted
  if [ "$v" = 1 ]; then pkg=$SD_MNT/update; else pkg=$SD_DATA/update; fi
  new=$(version_of "$pkg/version")
  [ -n "$new" ] || return 0
  [ "$new" = "$(version_of "$BOARD_ROOT/usr/cfg/version")" ] && return 0
  mkdir -p "$BOARD_ROOT/board/firmware" "$BOARD_ROOT/board/log" || return 1
  if [ -d "$pkg/firmware" ]; then
    /bin/cp -R "$pkg/firmware/." "$BOARD_ROOT/board/firmware/" || return 1
  fi
  /bin/cp "$pkg/version" "$BOARD_ROOT/usr/cfg/version.tmp$$" &&
    mv -f "$BOARD_ROOT/usr/cfg/version.tmp$$" "$BOARD_ROOT/usr/cfg/version" || return 1
  up=
  read -r up _ </proc/uptime
  printf '%s boot-update: installed %s\n' "$up" "$new" >>"$BOARD_ROOT/board/log/board.log"
}
