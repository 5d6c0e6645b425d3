// How the board runs commands. The runtime's command runners ask the board
// whether commands may run, how to rewrite the command line and which
// environment the child gets; on the camera these are identities.
//
// On the simulated board every command acts on the board directory:
//  - the child's PATH starts with "<root>/board/bin" (the board's simulated
//    tools: reboot, date, ifconfig, mount, ...) and CAMAPP_ROOT is the root;
//  - an absolute device path in a command line goes under the root. The
//    device folders usr, mnt, dev, sys, proc, etc and var always do (except
//    the host's harmless character devices such as /dev/null); a path under
//    bin, sbin or lib does when "<root><path>" exists, and a /bin or /sbin
//    tool the board simulates goes to "<root>/board/bin/<name>". Anything
//    else ("/bin/sh", host tools) stays the host's.
#pragma once

#include <string>
#include <vector>

// False when the board refuses every command: the simulated board without a
// board root (a command would then act on the PC itself).
bool PLAT_CommandsAllowed();

// The command line with its absolute device paths mapped (see above). A path
// starts at the beginning of the line or after a blank, a quote, or one of
// = ; | & ( ) < > ` and ends before the next of these.
std::string PLAT_MapCommandLine(const std::string& line);

// One program path or argument, mapped as a whole word.
std::string PLAT_MapCommandWord(const std::string& word);

// The child's environment as "NAME=value" entries.
std::vector<std::string> PLAT_CommandEnv();
