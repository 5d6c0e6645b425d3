# shellcheck shell=sh
# Sourced by the simulated wireless tools after _tool.sh: the radio's state
# under board/state/wifi:
#   radio     on | off (the board script's start and stop words)
#   mode      ap | sta
#   routers   routers in range, one per line: SSID, a tab, the key
#             (camapp-board wifi router ...)
#   net0_ssid, net0_psk   wpa_supplicant's network 0 (wpa_cli set_network)
#   link      the SSID the station is connected to (iwconfig, wpa_cli status)
WIFI_STATE=$BOARD_STATE/wifi
mkdir -p "$WIFI_STATE"
TAB=$(printf '\t')

wifi_get() {
  v=
  [ -r "$WIFI_STATE/$1" ] && IFS= read -r v <"$WIFI_STATE/$1"
  printf '%s' "$v"
}

wifi_put() {
  printf '%s\n' "$2" >"$WIFI_STATE/$1.tmp$$" && mv -f "$WIFI_STATE/$1.tmp$$" "$WIFI_STATE/$1"
}

# The key of a router in range (exit status 1 when none has that SSID).
wifi_router_key() {
  [ -r "$WIFI_STATE/routers" ] || return 1
  while IFS=$TAB read -r s k; do
    if [ "$s" = "$1" ]; then
      printf '%s' "$k"
      return 0
    fi
  done <"$WIFI_STATE/routers"
  return 1
}
