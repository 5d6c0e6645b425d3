// Shared helpers of the speech toolkit tests: temporary folders, files and
// running outside tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qsktest {

// The bytes a string buffer (qsk_strbuf) holds.
template <typename Buf>
std::string Str(const Buf *b) {
  return std::string(b->data, static_cast<size_t>(b->used));
}

// A fresh folder under the test temp directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qsk_test_XXXXXX";
    char *p = ::mkdtemp(&tmpl[0]);
    path_ = p ? p : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string &path, const std::string &data) {
  std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a shell command; its standard output, and the exit status in *rc.
inline std::string Run(const std::string &cmd, int *rc = nullptr) {
  std::string out;
  FILE *p = ::popen(cmd.c_str(), "r");
  if (!p) {
    if (rc) *rc = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  if (rc) *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// Runs the shell recipe inside folder unless the folder holds what the same
// recipe made before: made files are shared by every test process (ctest
// runs each test alone) and made again when the recipe changes, under a lock
// so that parallel tests wait for one maker. The exit status, and the
// recipe's output in *out.
inline int MakeOnce(const std::string &folder, const std::string &recipe, std::string *out) {
  TempDir mine;
  WriteFile(mine / "recipe", recipe);
  WriteFile(mine / "make.sh", "set -e; mkdir -p '" + folder + "'; cd '" + folder + "'\n"
                              "cmp -s made '" + (mine / "recipe") + "' && exit 0\n"
                              "rm -f made\n" + recipe + "\ncp '" + (mine / "recipe") + "' made\n");
  int rc = -1;
  *out = Run("flock '" + folder + ".lock' bash '" + (mine / "make.sh") + "' 2>&1", &rc);
  return rc;
}

inline std::string PackTool() { return std::string(CAM_BINARY_DIR) + "/speech/qsk_pack"; }

}  // namespace qsktest
