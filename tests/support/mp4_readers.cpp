#include "support/mp4_readers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "support/host_run.h"

namespace {

// Header durations are kept in the movie's time scale (600 per second):
// readers that take them from different boxes differ by up to a tick.
constexpr double kToleranceMs = 2.0;

// A tool's output without its final line ends.
std::string Run(const std::vector<std::string>& argv) {
  std::string out;
  if (HostRun(argv, &out) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, sep);) out.push_back(part);
  return out;
}

// "key=value|key=value" of one line of ffprobe's compact output.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> out;
  for (const std::string& kv : Split(line, '|')) {
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) out[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return out;
}

struct Track {
  long id = -1;
  double ms = -1;
  long frames = -1;
};

// AtomicParsley's box tree: every box of a known type, and all of them
// listed. Its count of a well-formed file is one below the boxes it lists;
// a box it cannot place (bytes behind the last box) is counted but not
// listed.
void CheckBoxes(const std::string& path, std::ostringstream& bad, double* movieMs) {
  static const std::set<std::string> kKnown = {
      "ftyp", "moov", "mvhd", "trak", "tkhd", "edts", "elst", "mdia", "mdhd", "hdlr", "minf", "vmhd", "smhd",
      "dinf", "dref", "url ", "stbl", "stsd", "avc1", "avcC", "mp4a", "esds", "stts", "stss", "ctts", "stsc",
      "stsz", "stco", "co64", "sdtp", "udta", "meta", "ilst", "mdat", "free", "skip"};
  const std::string tree = Run({"AtomicParsley", path, "-T", "1"});
  static const std::regex box(R"(Atom (.{4}) @ \d+ of size: \d+, ends @ \d+)");
  static const std::regex total(R"(Total size: (\d+) bytes; (\d+) atoms total)");
  static const std::regex movie(R"(Movie duration: ([0-9.]+) seconds)");
  long listed = 0;
  std::smatch m;
  for (const std::string& line : Split(tree, '\n')) {
    if (std::regex_search(line, m, box)) {
      ++listed;
      if (!kKnown.count(m[1])) bad << "AtomicParsley: unknown box '" << m[1] << "': " << line << "\n";
    }
  }
  struct stat st = {};
  stat(path.c_str(), &st);
  if (!std::regex_search(tree, m, total)) {
    bad << "AtomicParsley: no box tree\n" << tree;
    return;
  }
  if (std::stol(m[1]) != static_cast<long>(st.st_size))
    bad << "AtomicParsley: " << m[1] << " bytes of " << st.st_size << "\n";
  if (std::stol(m[2]) + 1 != listed) bad << "AtomicParsley: " << m[2] << " boxes counted, " << listed << " listed\n";
  if (std::regex_search(tree, m, movie)) *movieMs = std::stod(m[1]) * 1000;
  else bad << "AtomicParsley: no movie duration\n";
}

}  // namespace

std::string Mp4ReadersDisagree(const std::string& path) {
  std::ostringstream bad;
  // ffprobe: per stream its ID, its media duration and its packets.
  std::map<std::string, Track> probe;
  double probeMovieMs = -1;
  for (const std::string& line :
       Split(Run({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                  "stream=index,id,codec_type,duration,nb_read_packets:format=duration", "-of", "compact=nk=0", path}),
             '\n')) {
    std::map<std::string, std::string> f = Fields(line);
    if (line.rfind("format|", 0) == 0) {
      probeMovieMs = std::atof(f["duration"].c_str()) * 1000;
      continue;
    }
    Track& t = probe[f["codec_type"]];
    t.id = std::strtol(f["id"].c_str(), nullptr, 0);
    t.ms = std::atof(f["duration"].c_str()) * 1000;
    t.frames = std::atol(f["nb_read_packets"].c_str());
  }
  // mediainfo: the track header's ID and duration, and what the sample
  // tables hold when that differs (the "source" values).
  const std::vector<std::string> general =
      Split(Run({"mediainfo", "--Inform=General;%Duration%|%IsTruncated%", path}) + "||", '|');
  if (general.size() < 2 || general[1] != "") bad << "mediainfo: truncated\n";
  const double movieMs = general.empty() ? -1 : std::atof(general[0].c_str());
  double longest = 0;
  const struct {
    const char* kind;
    const char* type;
    long id;
  } kTracks[] = {{"Video", "video", 1}, {"Audio", "audio", 2}};
  for (const auto& k : kTracks) {
    auto p = probe.find(k.type);
    if (p == probe.end()) {
      bad << "ffprobe: no " << k.type << " stream\n";
      continue;
    }
    const std::vector<std::string> mi = Split(
        Run({"mediainfo",
             std::string("--Inform=") + k.kind + ";%ID%|%Duration%|%Source_Duration%|%FrameCount%|%Source_FrameCount%",
             path}) + "|||||",
        '|');
    const long id = std::atol(mi[0].c_str()), frames = std::atol(mi[3].c_str());
    const double ms = std::atof(mi[1].c_str());
    longest = std::max(longest, ms);
    if (id != k.id || p->second.id != k.id)
      bad << k.kind << " track ID: mediainfo " << mi[0] << ", ffprobe " << p->second.id << ", expected " << k.id << "\n";
    if (!mi[2].empty() || !mi[4].empty())
      bad << k.kind << " header says " << mi[1] << " ms, " << mi[3] << " frames; its tables " << mi[2] << " ms, "
          << mi[4] << " frames\n";
    if (std::fabs(ms - p->second.ms) > kToleranceMs)
      bad << k.kind << " duration: mediainfo " << ms << " ms, ffprobe " << p->second.ms << " ms\n";
    if (frames != p->second.frames)
      bad << k.kind << " frames: mediainfo " << frames << ", ffprobe " << p->second.frames << "\n";
  }
  if (std::fabs(movieMs - longest) > kToleranceMs || std::fabs(probeMovieMs - longest) > kToleranceMs)
    bad << "movie duration: mediainfo " << movieMs << " ms, ffprobe " << probeMovieMs << " ms, longest track "
        << longest << " ms\n";
  double apMovieMs = -1;
  CheckBoxes(path, bad, &apMovieMs);
  if (apMovieMs >= 0 && std::fabs(apMovieMs - movieMs) > kToleranceMs)
    bad << "movie duration: AtomicParsley " << apMovieMs << " ms, mediainfo " << movieMs << " ms\n";
  return bad.str();
}
