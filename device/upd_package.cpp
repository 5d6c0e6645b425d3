// The update package: MD5 digest and checked unpacking (upd_package.h).
// The archive is read twice: a first pass checks every member and writes
// nothing; the second writes the members, checking each again, since the
// file on the card is read anew.
#include "device/upd_package.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "middleware/http/http_digest.h"
#include "platform/board.h"

namespace {

// Computes a file's MD5 digest and unpacks a compressed tar archive into a folder through
// libarchive. Unpacking first runs CheckAll over the whole archive, then opens the file again and,
// for each member, repeats CheckMember, puts the folder in front of its names and writes it to
// disk. Each pass builds its own set of regular files seen so far, against which hard links are
// judged. Reader and Writer free their libarchive handles on every way out.
struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing a disk writer also closes it, and that is when libarchive applies postponed work such as
// folder times.
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

Reader OpenPackage(const std::string& hostPath) {
  Reader r(archive_read_new());
  if (!r) return r;
  archive_read_support_filter_gzip(r.get());
  archive_read_support_format_tar(r.get());
  // An open failure gives the same empty Reader as a failed allocation, so callers have one test
  // to make.
  if (archive_read_open_filename(r.get(), hostPath.c_str(), 64 * 1024) != ARCHIVE_OK) r.reset();
  return r;
}

// A member name or link target the folder can take: relative, no ".." part,
// no control character.
bool InsideName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative and
  // count as control characters. A backslash is refused as well.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  // Whole parts are compared, so "a/../b" is refused while "a..b" passes.
  std::istringstream parts(name);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (part == "..") return false;
  return true;
}

// The check of one member; `files` holds the regular files seen so far (a
// hard link must name one of them). False with the reason in *why.
bool CheckMember(archive_entry* e, std::set<std::string>* files, std::string* why) {
  const char* p = archive_entry_pathname(e);
  // A member without a readable name becomes the empty name, which InsideName refuses.
  const std::string name = p != nullptr ? p : "";
  if (!InsideName(name)) {
    *why = "member name refused: " + name;
    return false;
  }
  const char* hard = archive_entry_hardlink(e);
  // Tested before the file type, as a hard link may carry the type of a regular file. Names must
  // match exactly; with a stored first, b -> a and then c -> b pass, because b joins the set too.
  if (hard != nullptr) {
    if (!InsideName(hard) || files->count(hard) == 0) {
      *why = "hard link refused: " + name + " -> " + hard;
      return false;
    }
    files->insert(name);
    return true;
  }
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      files->insert(name);
      return true;
    case AE_IFDIR:
      return true;
    // The target is judged by its text alone: "../x" is refused even where it would still end
    // inside the folder. Symbolic links do not join files, so no hard link can name one.
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(e);
      if (target == nullptr || !InsideName(target)) {
        *why = "link out of the folder refused: " + name + " -> " + (target != nullptr ? target : "");
        return false;
      }
      return true;
    }
    // Device nodes, pipes and sockets end up here.
    default:
      *why = "member type refused: " + name;
      return false;
  }
}

// Pass 1: every member checked, nothing written.
UPD_E_UNPACK CheckAll(const std::string& host, std::string* why) {
  Reader r = OpenPackage(host);
  if (!r) {
    *why = "cannot open the package";
    return UPD_UNPACK_UNREADABLE;
  }
  std::set<std::string> files;
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(r.get(), &e)) == ARCHIVE_OK) {
    if (!CheckMember(e, &files, why)) return UPD_UNPACK_REFUSED;
    // Reading the data through checks the whole compressed stream.
    if (archive_read_data_skip(r.get()) != ARCHIVE_OK) {
      *why = archive_error_string(r.get()) != nullptr ? archive_error_string(r.get()) : "bad member data";
      return UPD_UNPACK_UNREADABLE;
    }
  }
  // Only ARCHIVE_EOF is a proper end. A header read with a mere warning also leaves the loop and
  // counts as unreadable.
  if (rc != ARCHIVE_EOF) {
    *why = archive_error_string(r.get()) != nullptr ? archive_error_string(r.get()) : "bad archive";
    return UPD_UNPACK_UNREADABLE;
  }
  return UPD_UNPACK_OK;
}

// Passing the offset on keeps the gaps of sparse files. True needs ARCHIVE_EOF from the reader; a
// failure on either side gives false.
bool CopyData(archive* in, archive* out) {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int rc;
  while ((rc = archive_read_data_block(in, &buf, &size, &offset)) == ARCHIVE_OK)
    if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK) return false;
  return rc == ARCHIVE_EOF;
}

}  // namespace

u32 UPD_GetMd5Sum(const char* path, char out[33]) {
  if (path == nullptr || *path == '\0' || out == nullptr) {
    std::printf("[%s] Error: invalid param!\n", __func__);
    return 1;
  }
  FILE* f = std::fopen(BOARD_Path(path).c_str(), "rb");
  if (f == nullptr) {
    std::printf("[%s] Error: fgets %s failed!\n", __func__, path);
    return 1;
  }
  HTTP_S_MD5_CTX ctx;
  MD5Init(&ctx);
  // The read buffer lives on the heap: the UPDATE task's stack is 32 KiB.
  std::vector<u8> buf(64 * 1024);
  // A file of 150000 bytes arrives as 65536, 65536 and 18928 bytes.
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) MD5Update(&ctx, buf.data(), static_cast<u32>(n));
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and it has to
  // be asked before fclose. On an error out stays unwritten.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  u8 digest[16];
  MD5Final(digest, &ctx);
  if (failed) {
    std::printf("[%s] Error: fgets %s failed!\n", __func__, path);
    return 1;
  }
  HTTP_DigestToHex(digest, out);
  std::printf("[%s] %s: %s!\n", __func__, path, out);
  return 0;
}

UPD_E_UNPACK UPD_UnpackPackage(const std::string& package, const std::string& folder, std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  const std::string host = BOARD_Path(package);
  UPD_E_UNPACK rc = CheckAll(host, why);
  if (rc != UPD_UNPACK_OK) return rc;

  Reader r = OpenPackage(host);
  Writer w(archive_write_disk_new());
  if (!r || !w) {
    *why = "cannot open the package";
    return UPD_UNPACK_UNREADABLE;
  }
  archive_write_disk_set_options(w.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                              ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  std::string base = BOARD_Path(folder);
  // Without the slash, folder "out" and member "a.bin" would give "outa.bin" beside the folder.
  if (base.empty() || base.back() != '/') base += '/';
  std::set<std::string> files;
  archive_entry* e = nullptr;
  int next;
  while ((next = archive_read_next_header(r.get(), &e)) == ARCHIVE_OK) {
    // Has to see the names as stored: once the folder is in front, an absolute path would be
    // refused and hard links would no longer match the set.
    if (!CheckMember(e, &files, why)) return UPD_UNPACK_REFUSED;
    archive_entry_set_pathname(e, (base + archive_entry_pathname(e)).c_str());
    // The link target needs the same prefix, or it would be looked up from the working directory.
    if (archive_entry_hardlink(e) != nullptr) archive_entry_set_hardlink(e, (base + archive_entry_hardlink(e)).c_str());
    // The order is fixed: the header creates the entry, the data follows if there is any, and
    // finishing the entry brings up errors held back until then.
    if (archive_write_header(w.get(), e) != ARCHIVE_OK ||
        (archive_entry_size(e) > 0 && !CopyData(r.get(), w.get())) || archive_write_finish_entry(w.get()) != ARCHIVE_OK) {
      const char* err = archive_error_string(w.get());
      *why = std::string("cannot write ") + archive_entry_pathname(e) + ": " + (err != nullptr ? err : "");
      return UPD_UNPACK_WRITE;
    }
  }
  // A read failure in this pass is reported as UPD_UNPACK_WRITE, since members may already be on
  // disk.
  if (next != ARCHIVE_EOF) {
    *why = archive_error_string(r.get()) != nullptr ? archive_error_string(r.get()) : "bad archive";
    return UPD_UNPACK_WRITE;
  }
  return UPD_UNPACK_OK;
}
