// Test helper: an MP4 file judged by three outside readers (ffprobe,
// mediainfo and AtomicParsley), each of which trusts other fields of the
// header: the track IDs, the durations of the movie, track and media
// headers, the sample tables and the box structure must all agree.
#pragma once

#include <string>

// "" when every reader reads the file whole and agrees with the others:
// no box that AtomicParsley does not know or count, no truncation for
// mediainfo, the video track with ID 1 and the sound track with ID 2, each
// track's header durations equal to what its sample tables hold (mediainfo
// reports no separate source duration or frame count), mediainfo's and
// ffprobe's durations and frame counts alike, and the movie as long as its
// longest track. Else one line per disagreement.
std::string Mp4ReadersDisagree(const std::string& path);
