// mkluabin: writes a script bundle from a folder of engine scripts.
//
//   mkluabin [-k KEYFILE] SCRIPT_FOLDER OUTPUT.lub
//
// Every "*.lua" file below the folder becomes one module, named by its path
// without ".lua" (a/b.lua is the module a.b, a/b/init.lua its package main
// module). The bundle key is the first line of KEYFILE (32 printable
// characters), or the library's default key; a key is never taken from the
// command line, where other users could read it.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "speech/third/luabin/luabin_codec.h"
#include "speech/third/luabin/luabin_writer.h"

namespace {

bool Collect(const std::string &root, const std::string &rel, std::vector<luabin_module> *out) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    std::string path = dir + "/" + name;
    std::string sub = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      if (!Collect(root, sub, out)) return false;
    } else if (S_ISREG(st.st_mode) && sub.size() > 4 && sub.compare(sub.size() - 4, 4, ".lua") == 0) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      out->push_back({sub.substr(0, sub.size() - 4), text.str()});
    }
  }
  return true;
}

int Usage() {
  fprintf(stderr, "usage: mkluabin [-k KEYFILE] SCRIPT_FOLDER OUTPUT.lub\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string key = LUABIN_DEFAULT_KEY;
  int arg = 1;
  if (arg + 1 < argc && strcmp(argv[arg], "-k") == 0) {
    std::ifstream in(argv[arg + 1]);
    if (!in || !std::getline(in, key)) {
      fprintf(stderr, "mkluabin: cannot read the key file %s\n", argv[arg + 1]);
      return 1;
    }
    arg += 2;
  }
  if (argc - arg != 2) return Usage();
  std::vector<luabin_module> modules;
  if (!Collect(argv[arg], "", &modules)) {
    fprintf(stderr, "mkluabin: cannot read the folder %s\n", argv[arg]);
    return 1;
  }
  std::string bundle, error;
  if (!luabin_build(modules, key.c_str(), &bundle, &error)) {
    fprintf(stderr, "mkluabin: %s\n", error.c_str());
    return 1;
  }
  std::string out = argv[arg + 1];
  std::string tmp = out + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(bundle.data(), static_cast<std::streamsize>(bundle.size()));
    if (!f.flush()) {
      fprintf(stderr, "mkluabin: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (rename(tmp.c_str(), out.c_str()) != 0) {
    fprintf(stderr, "mkluabin: cannot write %s\n", out.c_str());
    return 1;
  }
  printf("%s: %zu modules, %zu bytes\n", out.c_str(), modules.size(), bundle.size());
  return 0;
}
