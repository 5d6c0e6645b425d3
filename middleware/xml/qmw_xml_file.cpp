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
#include "runtime/bsp_file.h"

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

  // The file keeps its access mode; a new one gets the usual 0644.
  const u32 rc = BSP_WriteFileAtomic(BOARD_Path(pszPath), text, std::strlen(text), 0644, true);
  QMW_XML_FreeText(text);
  if (rc == 1) return QMW_XML_ERR_OPEN;
  if (rc != 0) return QMW_XML_ERR_WRITE;
  return QMW_XML_OK;
}
