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
//  - a command runs only programs the board has: its own tools by name
//    ("<root>/board/bin/NAME") or by device path (mapped under the root), and
//    shell builtins that run nothing else. Any other program is refused,
//    never looked up on the host.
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

// The host path of a program that the board runs without a shell: a name is
// one of the board's own tools, a device path is mapped under the root and
// must be an executable file there. Empty when the board has no such program.
// On the camera the program is returned unchanged.
std::string PLAT_ResolveProgram(const std::string& program);

// The command line as the board runs it: every program word resolved by
// PLAT_ResolveProgram (or a harmless shell builtin) and device paths mapped.
// False, with the reason in *why, when the line runs a program the board
// lacks or one that cannot be told from the line (command substitution, an
// expanded program name, case, here-documents). On the camera *out = line.
bool PLAT_CheckCommandLine(const std::string& line, std::string* out, std::string* why);

// True when a path holds only characters that need no quoting in a shell
// line (letters, digits and / . _ + , : @ % -).
bool PLAT_PlainPath(const std::string& path);

// The variable that marks the board's child processes: its value is the
// board root. The next camapp on that board ends any process that still
// carries it (what a killed run left).
inline constexpr char PLAT_CHILD_MARK[] = "CAMAPP_BOARD_CHILD";

// The child's environment as "NAME=value" entries.
std::vector<std::string> PLAT_CommandEnv();
