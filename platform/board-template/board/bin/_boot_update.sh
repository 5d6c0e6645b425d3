# shellcheck shell=sh
# Sourced by the simulated reboot: the camera's start-up updater. A package
# unpacked on the card ("mnt/sd/update" with its "version" file) whose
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
  pkg=$BOARD_ROOT/mnt/sd/update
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
