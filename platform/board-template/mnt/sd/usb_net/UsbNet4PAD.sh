#!/bin/sh
# Factory USB network, tablet side: the camera is the USB host of a tablet's
# network function. Start-up waits for usb0 and then gives it 192.168.42.123.
# On the simulated board the run is noted in the board's command log.
[ -n "$CAMAPP_ROOT" ] && printf 'UsbNet4PAD.sh\n' >>"$CAMAPP_ROOT/board/log/cmd.log"
echo "UsbNet4PAD: USB host network for a tablet"
ifconfig usb0 up
