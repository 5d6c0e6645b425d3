// Start-up steps of camapp that belong to the runtime base: the fatal-signal
// report, the board registers and the factory USB-network branch. main
// (runtime/main.cpp) runs them in the start-up order with the initialisers
// of every subsystem.
#pragma once

#include <signal.h>

#include "runtime/bsp_types.h"

// Step 1: installs DebugBacktrace for SIGSEGV and SIGFPE (SA_SIGINFO).
void BSP_InstallFatalSignals();

// The fatal-signal report: prints "[ <local time> ] DebugBacktrace: received
// sigNum:.. ptr:.. threadID:..", waits 2 s and ends the process with status 1
// (the process's queues are removed first).
void DebugBacktrace(int sigNum, siginfo_t* info, void* context);

// Step 18: the board-register set-up (pin mux, GPIO0/5/9, the UART and the
// system controller) in its fixed order through the board's register
// access, each step a read-modify-write of one 32-bit register or a plain
// write.
void BSP_InitBoardRegs();

// The factory USB-network branch (step 21). With "/mnt/sd/fac_pc_usb.txt" or
// "/mnt/sd/libneloRtspServer.so" on the card it runs the card's
// "/mnt/sd/usb_net/UsbNet4PC.sh", waits for "/sys/class/net/eth0" (polling
// every 5 ms; on each poll without external power it calls powerOff), prints
// "usb rndis for device init ok" and runs "ifconfig eth0 192.168.42.123";
// with "/mnt/sd/fac_pad_usb.txt" the same with UsbNet4PAD.sh, usb0 and "usb
// rndis for host init ok"; otherwise it prints "normal mode".
// A script whose digest is not on the allow-list is not run (trace line, and
// start-up goes on); the wait ends after waitMs with a trace line.
// Returns 0 normal mode, 1 PC branch, 2 tablet branch, -1 a branch that
// could not finish (script refused or interface missing).
enum : u32 { BSP_USBNET_WAIT_MS = 10000 };
int BSP_UsbNetBranch(u32 (*isUsbOn)(), void (*powerOff)(), u32 waitMs = BSP_USBNET_WAIT_MS);

// Step 23 on the device: parks the calling thread for ever (10000 s sleeps).
[[noreturn]] void BSP_SleepForever();
