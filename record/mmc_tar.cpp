// In-process tar writer of the recorder's side files.
#include "record/mmc_tar.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/board.h"
#include "shell/trace.h"

namespace {

// Freeing also closes an archive that is still open, so early returns leave no open output file.
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Keeps a member directly inside its folder: no path parts, and no embedded NUL, at which c_str()
// would cut the name short.
bool PlainName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

// Adds one file or folder (host path) under the member name.
bool AddMember(archive* a, const std::string& host, const std::string& member) {
  struct stat st = {};
  // lstat does not follow links, so a symbolic link is refused like a device or socket instead of
  // pulling in its target.
  if (lstat(host.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return false;
  std::unique_ptr<archive_entry, EntryDeleter> e(archive_entry_new());
  archive_entry_set_pathname(e.get(), (S_ISDIR(st.st_mode) ? member + "/" : member).c_str());
  archive_entry_set_mode(e.get(), st.st_mode);
  archive_entry_set_mtime(e.get(), st.st_mtime, 0);
  // Tar puts the size in the header ahead of the data, so it has to be known before the first byte
  // is written.
  archive_entry_set_size(e.get(), S_ISREG(st.st_mode) ? st.st_size : 0);
  if (archive_write_header(a, e.get()) != ARCHIVE_OK) return false;
  if (S_ISREG(st.st_mode)) {
    FILE* f = std::fopen(host.c_str(), "rb");
    if (f == nullptr) return false;
    // On the heap: this runs on small task stacks and recurses into folders.
    std::vector<char> buf(16384);
    size_t n;
    bool ok = true;
    // A 20000-byte file goes out as 16384 and 3616 bytes. A short write ends the loop as a
    // failure, also when the file has grown past the size in its header.
    while (ok && (n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
      ok = archive_write_data(a, buf.data(), n) == (la_ssize_t)n;
    std::fclose(f);
    return ok;
  }
  // A folder: the regular files directly in it, in name order.
  std::vector<std::string> files;
  if (DIR* d = opendir(host.c_str())) {
    while (dirent* de = readdir(d)) {
      const std::string n = de->d_name;
      struct stat fs = {};
      // Subfolders and links are skipped here rather than failing the archive, so the recursion
      // below goes one level deep at most.
      if (PlainName(n) && lstat((host + "/" + n).c_str(), &fs) == 0 && S_ISREG(fs.st_mode)) files.push_back(n);
    }
    closedir(d);
  }
  // readdir gives no fixed order; sorting makes the member order depend on the names alone.
  std::sort(files.begin(), files.end());
  for (const std::string& n : files) {
    if (!AddMember(a, host + "/" + n, member + "/" + n)) return false;
  }
  return true;
}

}  // namespace

i32 MMCTarWrite(const std::string& dir, const std::vector<std::string>& names, const std::string& out) {
  // All names are checked before the output is opened, so a bad one leaves an existing archive
  // untouched.
  for (const std::string& n : names) {
    if (!PlainName(n)) {
      TracePrintf("[%s][%d] bad member name(%s)\n", __FUNCTION__, __LINE__, n.c_str());
      return -1;
    }
  }
  const std::string host = BOARD_Path(out);
  std::unique_ptr<archive, WriterDeleter> a(archive_write_new());
  bool ok = a && archive_write_set_format_ustar(a.get()) == ARCHIVE_OK &&
            archive_write_open_filename(a.get(), host.c_str()) == ARCHIVE_OK;
  const std::string base = BOARD_Path(dir);
  for (size_t i = 0; ok && i < names.size(); ++i) ok = AddMember(a.get(), base + "/" + names[i], names[i]);
  // Closing writes the end of the archive and flushes buffered data, so a full disk may show only
  // here.
  ok = ok && archive_write_close(a.get()) == ARCHIVE_OK;
  if (!ok) {
    // Traced before the reset because the error text belongs to the archive object. It is null
    // when the failure came from lstat or fopen and not from libarchive.
    TracePrintf("[%s][%d] tar %s failed: %s\n", __FUNCTION__, __LINE__, out.c_str(),
                a && archive_error_string(a.get()) ? archive_error_string(a.get()) : "member unreadable");
    // Closes the output first, then the partial file is removed.
    a.reset();
    std::remove(host.c_str());
    return -1;
  }
  return 0;
}
