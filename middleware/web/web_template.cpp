// Web framework: page template expansion (see web_mime.h).
//
// The file is read whole (tabs dropped) and walked once: plain text is
// copied to the output buffer, each "<%" ... "%>" tag is cut into
// statements "name(args);" whose functions' result texts take its place.
#include <cstdio>
#include <cstring>

#include "middleware/http/os_adapter.h"
#include "middleware/web/web_mime.h"
#include "platform/board.h"

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The template's text without tab characters, from QMW_WEB_Malloc; null when
// the file cannot be read.
char* ReadTemplate(FILE* f) {
  size_t capacity = 4096, length = 0;
  char* text = static_cast<char*>(QMW_WEB_Malloc(capacity));
  if (text == nullptr) return nullptr;
  int c;
  while ((c = fgetc(f)) != EOF) {
    if (c == '\t') continue;
    if (length + 1 >= capacity) {
      char* bigger = static_cast<char*>(QMW_WEB_Malloc(capacity * 2));
      if (bigger == nullptr) {
        QMW_WEB_Free(text);
        return nullptr;
      }
      memcpy(bigger, text, length);
      QMW_WEB_Free(text);
      text = bigger;
      capacity *= 2;
    }
    text[length++] = static_cast<char>(c);
  }
  text[length] = '\0';
  return text;
}

// Gathers output in the 1024-byte buffer and hands it on when full.
class Output {
 public:
  Output(QMW_WEB_PF_TEMPLATE_OUTPUT fn, UPTR user) : fn_(fn), user_(user) {}

  // Adds plain text, handing the buffer over each time it is full.
  u32 PutText(const char* text, size_t length) {
    while (length > 0) {
      if (used_ == QMW_WEB_TEMPLATE_OUT_BUF) {
        u32 rc = Flush(0);
        if (rc != QMW_WEB_OK) return rc;
      }
      size_t take = QMW_WEB_TEMPLATE_OUT_BUF - used_;
      if (take > length) take = length;
      Append(text, take);
      text += take;
      length -= take;
    }
    return QMW_WEB_OK;
  }

  // Adds a function's result; a result that does not fit first empties the
  // buffer, and one that still does not fit goes out by itself.
  u32 PutResult(const char* segment, size_t length) {
    if (used_ + length <= QMW_WEB_TEMPLATE_OUT_BUF) return Append(segment, length);
    u32 rc = Flush(0);
    if (rc != QMW_WEB_OK) return rc;
    if (length <= QMW_WEB_TEMPLATE_OUT_BUF) return Append(segment, length);
    char* copy = QMW_WEB_StrNDup(segment, length);
    if (copy == nullptr) return QMW_WEB_ERR_NOMEM;
    rc = fn_(copy, 0, user_);
    QMW_WEB_Free(copy);
    return rc;
  }

  // Hands the buffer over (always when last, else only when not empty).
  u32 Flush(u32 last) {
    if (used_ == 0 && last == 0) return QMW_WEB_OK;
    buf_[used_] = '\0';
    used_ = 0;
    return fn_(buf_, last, user_);
  }

 private:
  u32 Append(const char* segment, size_t length) {
    memcpy(buf_ + used_, segment, length);
    used_ += length;
    return QMW_WEB_OK;
  }

  QMW_WEB_PF_TEMPLATE_OUTPUT fn_;
  UPTR user_;
  char buf_[QMW_WEB_TEMPLATE_OUT_BUF + 1];
  size_t used_ = 0;
};

// Copies [begin, end) without whitespace and double quotes at both ends.
char* TrimmedArg(const char* begin, const char* end) {
  while (begin < end && (IsWhite(*begin) || *begin == '"')) begin++;
  while (end > begin && (IsWhite(end[-1]) || end[-1] == '"')) end--;
  return QMW_WEB_StrNDup(begin, static_cast<size_t>(end - begin));
}

// Runs one statement (terminated text, leading whitespace skipped).
u32 RunStatement(char* stmt, const QMW_WEB_S_TEMPLATE_FUNC* table, Output* out) {
  char* open = strchr(stmt, '(');
  char* close = open != nullptr ? strrchr(open, ')') : nullptr;
  if (open == nullptr || close == nullptr) return QMW_WEB_ERR_TPL_SYNTAX;

  const QMW_WEB_S_TEMPLATE_FUNC* fn = nullptr;
  for (const QMW_WEB_S_TEMPLATE_FUNC* row = table; row->pszName != nullptr; ++row) {
    if (strncmp(stmt, row->pszName, strlen(row->pszName)) == 0) {
      fn = row;
      break;
    }
  }
  if (fn == nullptr || fn->pfnFunc == nullptr) return QMW_WEB_ERR_TPL_NO_FUNC;

  // Arguments, split at "," outside double quotes.
  char* args[QMW_WEB_TEMPLATE_MAX_ARGS] = {};
  u32 argc = 0;
  u32 rc = QMW_WEB_OK;
  *close = '\0';
  char* p = open + 1;
  const char* first = p;
  while (*first != '\0' && IsWhite(*first)) first++;
  if (*first != '\0') {
    while (argc < QMW_WEB_TEMPLATE_MAX_ARGS) {
      const char* comma = OS_ADAPTER_StrFindUnquoted(p, ",");
      const char* end = comma != nullptr ? comma : p + strlen(p);
      args[argc] = TrimmedArg(p, end);
      if (args[argc] == nullptr) {
        rc = QMW_WEB_ERR_NOMEM;
        break;
      }
      argc++;
      if (comma == nullptr) break;
      p = const_cast<char*>(comma) + 1;
    }
  }
  char* result = nullptr;
  if (rc == QMW_WEB_OK) {
    rc = fn->pfnFunc(argc, args, &result, table) == 0 ? QMW_WEB_OK : QMW_WEB_ERR_TPL_FUNC;
  }
  if (rc == QMW_WEB_OK && result != nullptr) rc = out->PutResult(result, strlen(result));
  QMW_WEB_Free(result);
  for (u32 i = 0; i < argc; ++i) QMW_WEB_Free(args[i]);
  return rc;
}

// Runs the statements of one tag's content (terminated, changed in place).
// Text after the last ";" is ignored.
u32 RunTag(char* content, const QMW_WEB_S_TEMPLATE_FUNC* table, Output* out) {
  char* p = content;
  for (;;) {
    while (*p != '\0' && IsWhite(*p)) p++;
    char* semi = const_cast<char*>(OS_ADAPTER_StrFindUnquoted(p, ";"));
    if (semi == nullptr) return QMW_WEB_OK;
    *semi = '\0';
    u32 rc = RunStatement(p, table, out);
    if (rc != QMW_WEB_OK) return rc;
    p = semi + 1;
  }
}

u32 Expand(char* text, const QMW_WEB_S_TEMPLATE_FUNC* table, Output* out) {
  char* p = text;
  for (;;) {
    char* open = strstr(p, "<%");
    if (open == nullptr) break;
    char* close = const_cast<char*>(OS_ADAPTER_StrFindUnquoted(open + 2, "%>"));
    if (close == nullptr) break;  // an unclosed tag stays text
    u32 rc = out->PutText(p, static_cast<size_t>(open - p));
    if (rc != QMW_WEB_OK) return rc;
    *close = '\0';
    rc = RunTag(open + 2, table, out);
    if (rc != QMW_WEB_OK) return rc;
    p = close + 2;
  }
  u32 rc = out->PutText(p, strlen(p));
  if (rc != QMW_WEB_OK) return rc;
  return out->Flush(1);
}

}  // namespace

u32 QMW_WEB_TemplateExpand(const char* pszPath, const QMW_WEB_S_TEMPLATE_FUNC* pstTable,
                           QMW_WEB_PF_TEMPLATE_OUTPUT pfnOutput, UPTR ulUser) {
  if (pszPath == nullptr || pstTable == nullptr || pfnOutput == nullptr) return QMW_WEB_ERR_NULL_ARG;
  FILE* f = fopen(BOARD_Path(pszPath).c_str(), "rb");
  if (f == nullptr) return QMW_WEB_ERR_TPL_OPEN;
  char* text = ReadTemplate(f);
  fclose(f);
  if (text == nullptr) return QMW_WEB_ERR_NOMEM;
  Output out(pfnOutput, ulUser);
  u32 rc = Expand(text, pstTable, &out);
  QMW_WEB_Free(text);
  return rc;
}
