// On-device paths inside a JSON text that a library of the camera reads
// itself (the speech engine's configuration names its scripts, its resource
// pack and its log by absolute path): the board layer maps them as it maps
// every other on-device path.
#pragma once

#include <string>

// The text with every string value that is an absolute path mapped through
// BOARD_Path. On the device (root "/"), and for a text that is not JSON, the
// text is returned unchanged; otherwise it comes back unformatted.
std::string BOARD_PathsInJson(const std::string& text);
