// Loading and saving XML files. Paths are device paths, mapped through the
// board root. A save never truncates the old file in place: the text goes to
// a temporary file in the same folder, is flushed and renamed over the old
// one, so a power cut leaves either file whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "middleware/xml/qmw_xml_internal.h"
#include "platform/board.h"

namespace {

// Writes all bytes, retrying short writes; false on failure.
bool WriteAll(int fd, const char* data, size_t len) {
  while (len) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Flushes the folder entry of a renamed file; best effort.
void SyncFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = (slash == std::string::npos) ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

u32 QMW_XML_ParseFile(const char* pszPath, QMW_XML_S_NODE** ppstRoot) {
  if (!pszPath || !ppstRoot) return QMW_XML_ERR_PARAM;
  *ppstRoot = nullptr;
  const std::string path = BOARD_Path(pszPath);
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return QMW_XML_ERR_OPEN;

  u32 ret = QMW_XML_OK;
  char* text = nullptr;
  long size = -1;
  struct stat st;
  // Only a regular file has a size to seek to: a folder would report a
  // meaningless one.
  if (::fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode) || std::fseek(fp, 0, SEEK_END) != 0 ||
      (size = std::ftell(fp)) < 0 || std::fseek(fp, 0, SEEK_SET) != 0) {
    ret = QMW_XML_ERR_READ;
  } else if (size == 0) {
    ret = QMW_XML_ERR_SYNTAX;
  } else if (!(text = static_cast<char*>(XmlCalloc(static_cast<size_t>(size) + 1, 1)))) {
    ret = QMW_XML_ERR_NO_MEM;
  } else if (std::fread(text, 1, static_cast<size_t>(size), fp) != static_cast<size_t>(size)) {
    ret = QMW_XML_ERR_READ;
  } else if (std::memchr(text, '\0', static_cast<size_t>(size))) {
    // A zero byte is no XML text; reading only up to it would accept a
    // damaged file's front part.
    ret = QMW_XML_ERR_SYNTAX;
  } else {
    ret = QMW_XML_Parse(text, ppstRoot);
  }
  std::fclose(fp);
  XmlFree(text);
  return ret;
}

u32 QMW_XML_SaveFile(const QMW_XML_S_NODE* pstRoot, const char* pszPath) {
  if (!pstRoot || !pszPath || !*pszPath) return QMW_XML_ERR_PARAM;
  char* text = nullptr;
  u32 ret = QMW_XML_Serialize(pstRoot, &text);
  if (ret != QMW_XML_OK) return ret;

  const std::string path = BOARD_Path(pszPath);
  const std::string tmp = path + ".tmp";
  // A leftover from an interrupted save (or anything planted under that
  // name) is removed, and the new file is created exclusively.
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    QMW_XML_FreeText(text);
    return QMW_XML_ERR_OPEN;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);

  bool ok = WriteAll(fd, text, std::strlen(text)) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  QMW_XML_FreeText(text);
  if (!ok) {
    ::unlink(tmp.c_str());
    return QMW_XML_ERR_WRITE;
  }
  SyncFolder(path);
  return QMW_XML_OK;
}
