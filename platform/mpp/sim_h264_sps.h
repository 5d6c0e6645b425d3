// H.264 sequence parameter sets as the camera's encoder writes them: without
// the optional video usability information, so that a sequence and picture
// parameter set together fit the recorder's fixed 20-byte avcC room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Returns the SPS NAL unit (header byte first, no start code) with its VUI
// removed; an SPS it cannot rewrite (scaling matrices) is returned as it is.
std::vector<uint8_t> SIM_H264CompactSps(const std::vector<uint8_t>& sps);
