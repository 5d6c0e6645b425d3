#!/bin/sh
# Factory USB network, PC side: the camera appears to the PC as a USB network
# device. Start-up waits for eth0 and then gives it 192.168.42.123.
# On the simulated board the run is noted in the board's command log.
[ -n "$CAMAPP_ROOT" ] && printf 'UsbNet4PC.sh\n' >>"$CAMAPP_ROOT/board/log/cmd.log"
echo "UsbNet4PC: USB device network for a PC"
ifconfig eth0 up
