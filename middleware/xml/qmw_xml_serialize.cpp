// The XML library's serialiser: writes a tree as text with a fixed layout,
// no indentation and a line feed after each element, for example
//   <a b="1">
//   <c>t</c>
//   </a>
// The walk is iterative, so trees of any depth are safe.
#include "middleware/xml/qmw_xml.h"
#include "middleware/xml/qmw_xml_internal.h"
#include "middleware/xml/qmw_xml_strbuf.h"

namespace {

// Collects the text; the first failure sticks and later appends do nothing.
class Writer {
 public:
  Writer() { QMW_XML_StrBufInit(&buf_); }
  ~Writer() { QMW_XML_StrBufRelease(&buf_); }

  void Put(const char* text) {
    if (ret_ == QMW_XML_OK) ret_ = QMW_XML_StrBufAppend(&buf_, text);
  }
  void Put(char c) {
    if (ret_ == QMW_XML_OK) ret_ = QMW_XML_StrBufAppendChar(&buf_, c);
  }
  // Writes text with the five special characters escaped.
  void PutEscaped(const char* text) {
    for (const char* s = text; *s && ret_ == QMW_XML_OK; ++s) {
      switch (*s) {
        case '"': Put("&quot;"); break;
        case '&': Put("&amp;"); break;
        case '\'': Put("&apos;"); break;
        case '<': Put("&lt;"); break;
        case '>': Put("&gt;"); break;
        default: Put(*s); break;
      }
    }
  }
  // "prefix:name" or "name".
  void PutName(const QMW_XML_S_NODE* node) {
    if (node->pszPrefix && *node->pszPrefix) {
      Put(node->pszPrefix);
      Put(':');
    }
    Put(node->pszName);
  }

  u32 Result() const { return ret_; }
  // Hands the finished text to the caller.
  char* Take() {
    char* text = buf_.pszData;
    QMW_XML_StrBufInit(&buf_);
    return text;
  }

 private:
  QMW_XML_S_STRBUF buf_;
  u32 ret_ = QMW_XML_OK;
};

bool HasName(const QMW_XML_S_NODE* node) { return node->pszName && *node->pszName; }

// The start tag, and for an element without children the whole element.
u32 WriteOpen(Writer& w, const QMW_XML_S_NODE* node) {
  if (!HasName(node)) return QMW_XML_ERR_PARAM;
  w.Put('<');
  w.PutName(node);
  if (node->pstFirstAttr) w.Put(' ');
  for (const QMW_XML_S_NODE* a = node->pstFirstAttr; a; a = a->pstNextSibling) {
    if (!HasName(a)) return QMW_XML_ERR_PARAM;
    w.PutName(a);
    w.Put("=\"");
    if (a->pszValue) w.PutEscaped(a->pszValue);
    w.Put('"');
    if (a->pstNextSibling) w.Put(' ');
  }
  if (node->pstFirstChild) {
    w.Put(">\n");
  } else if (node->pszValue && *node->pszValue) {
    w.Put('>');
    w.PutEscaped(node->pszValue);
    w.Put("</");
    w.PutName(node);
    w.Put(">\n");
  } else {
    w.Put("/>\n");
  }
  return w.Result();
}

void WriteClose(Writer& w, const QMW_XML_S_NODE* node) {
  w.Put("</");
  w.PutName(node);
  w.Put(">\n");
}

}  // namespace

u32 QMW_XML_Serialize(const QMW_XML_S_NODE* pstRoot, char** ppszText) {
  if (!pstRoot || !ppszText) return QMW_XML_ERR_PARAM;
  Writer w;
  // Document order: a node, its children, then its next sibling; climbing
  // back closes each parent whose last child was just written. Root's own
  // parent and siblings are never visited.
  const QMW_XML_S_NODE* node = pstRoot;
  for (;;) {
    u32 ret = WriteOpen(w, node);
    if (ret != QMW_XML_OK) return ret;
    if (node->pstFirstChild) {
      node = node->pstFirstChild;
      continue;
    }
    while (node != pstRoot && !node->pstNextSibling) {
      node = node->pstParent;
      WriteClose(w, node);
    }
    if (node == pstRoot) break;
    node = node->pstNextSibling;
  }
  if (w.Result() != QMW_XML_OK) return w.Result();
  *ppszText = w.Take();
  return QMW_XML_OK;
}

void QMW_XML_FreeText(char* pszText) { XmlFree(pszText); }
