// Code that comes from the SD card (factory scripts, plug-ins) runs only when
// its SHA-256 digest is on the firmware's allow-list.
//
// The list is the setting file "/usr/cfg/cardcode.allow" (one hex digest per
// line; '#' starts a comment); without that file the firmware's default list
// applies: the digests of the factory's own USB-network scripts.
#pragma once

#include <string>
#include <vector>

// The allow-list now in force (lower-case hex digests).
std::vector<std::string> BSP_CardCodeAllowList();

// True when the file at devicePath exists and its digest is on the list.
// The digest (or "" when the file cannot be read) goes to *digest.
bool BSP_CardCodeAllowed(const std::string& devicePath, std::string* digest);
