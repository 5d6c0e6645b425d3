// The XML library's parser: a non-validating reader of a subset of XML 1.0.
//
// Accepted: an optional "<?xml ...?>" declaration, comments and processing
// instructions between any two tokens, one DOCTYPE declaration (skipped),
// elements with optional prefixes and attributes in single or double quotes,
// text content (an element holds text or child elements, never both), and
// the five predefined entity references and character references, decoded
// to UTF-8. Not supported: CDATA sections, entity declarations.
//
// The parser keeps no recursion: the open elements are the chain of parent
// links from the current element, and the names as written in their start
// tags sit on a small stack, so nesting depth is bounded only by memory.
#include <cstring>

#include "middleware/xml/qmw_xml_internal.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool StartsWith(const char* p, const char* lit) { return std::strncmp(p, lit, std::strlen(lit)) == 0; }

// A character allowed by the Char production of XML 1.0.
bool IsXmlChar(u32 c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

size_t EncodeUtf8(u32 c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one reference starting at p ("&..."), within [p, end). Writes its
// bytes to out (room for 4) and the reference's length to *used. False for
// an unknown, unterminated or forbidden reference.
bool DecodeRef(const char* p, const char* end, char* out, size_t* outLen, size_t* used) {
  static const struct {
    const char* ref;
    char ch;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
  for (const auto& e : kEntities) {
    size_t n = std::strlen(e.ref);
    if (static_cast<size_t>(end - p) >= n && std::memcmp(p, e.ref, n) == 0) {
      out[0] = e.ch;
      *outLen = 1;
      *used = n;
      return true;
    }
  }
  if (end - p < 3 || p[1] != '#') return false;
  const char* q = p + 2;
  const bool hex = (*q == 'x');
  if (hex) ++q;
  const char* digits = q;
  u32 value = 0;
  bool tooBig = false;
  for (; q < end; ++q) {
    int d = hex ? HexDigit(*q) : ((*q >= '0' && *q <= '9') ? *q - '0' : -1);
    if (d < 0) break;
    if (!tooBig) {
      value = value * (hex ? 16 : 10) + static_cast<u32>(d);
      if (value > 0x10FFFF) tooBig = true;
    }
  }
  if (q == digits || q >= end || *q != ';') return false;
  if (tooBig || !IsXmlChar(value)) return false;
  *outLen = EncodeUtf8(value, out);
  *used = static_cast<size_t>(q + 1 - p);
  return true;
}

// A hook-allocated copy of [p, end) with references decoded; null with *bad
// set for a bad reference, null without it for a memory failure.
char* DecodeSpan(const char* p, const char* end, bool* bad) {
  *bad = false;
  // Decoding never makes text longer: the longest result (4 bytes) comes
  // from a reference of at least 4 characters ("&#x10000;" and up).
  char* out = static_cast<char*>(XmlMalloc(static_cast<size_t>(end - p) + 1));
  if (!out) return nullptr;
  size_t n = 0;
  while (p < end) {
    if (*p != '&') {
      out[n++] = *p++;
      continue;
    }
    size_t len = 0, used = 0;
    if (!DecodeRef(p, end, out + n, &len, &used)) {
      XmlFree(out);
      *bad = true;
      return nullptr;
    }
    n += len;
    p += used;
  }
  out[n] = '\0';
  return out;
}

// Where a name token ends: at white space, "<", ">", "=", a quote, or the
// start of "]]>", "-->" or "/>".
const char* NameEnd(const char* p) {
  for (;; ++p) {
    switch (*p) {
      case '\0': case ' ': case '\t': case '\n': case '\r':
      case '<': case '>': case '=': case '"': case '\'':
        return p;
      case ']':
        if (p[1] == ']' && p[2] == '>') return p;
        break;
      case '-':
        if (p[1] == '-' && p[2] == '>') return p;
        break;
      case '/':
        if (p[1] == '>') return p;
        break;
      default:
        break;
    }
  }
}

// Duplicate check for the attributes of one element: a plain scan for the
// usual few, a hash set once an element has many, so that hostile input
// with thousands of attributes stays linear.
class AttrSet {
 public:
  ~AttrSet() { XmlFree(slots_); }

  // True when node has no attribute like attr yet; then attr is recorded.
  // False with *noMem set when the set cannot grow.
  bool Add(const QMW_XML_S_NODE* node, QMW_XML_S_NODE* attr, bool* noMem) {
    *noMem = false;
    if (count_ < kScanLimit) {
      if (XmlFindAttr(node, attr->pszPrefix, attr->pszName)) return false;
      ++count_;
      return true;
    }
    if (!slots_) {
      // Switch to hashing: index the attributes seen so far.
      if (!Grow(64)) return *noMem = true, false;
      for (QMW_XML_S_NODE* a = node->pstFirstAttr; a; a = a->pstNextSibling) Insert(a);
    } else if ((count_ + 1) * 2 > cap_ && !Grow(cap_ * 2)) {
      return *noMem = true, false;
    }
    if (Find(attr)) return false;
    Insert(attr);
    ++count_;
    return true;
  }

 private:
  static constexpr size_t kScanLimit = 32;

  static size_t Hash(const QMW_XML_S_NODE* a) {
    size_t h = 1469598103934665603ull & SIZE_MAX;
    for (const char* s = a->pszPrefix; s && *s; ++s) h = (h ^ static_cast<u8>(*s)) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;
    for (const char* s = a->pszName; s && *s; ++s) h = (h ^ static_cast<u8>(*s)) * 1099511628211ull;
    return h;
  }

  bool Find(const QMW_XML_S_NODE* a) const {
    for (size_t i = Hash(a) & (cap_ - 1); slots_[i]; i = (i + 1) & (cap_ - 1))
      if (XmlTextEqual(slots_[i]->pszPrefix, a->pszPrefix) &&
          XmlTextEqual(slots_[i]->pszName, a->pszName))
        return true;
    return false;
  }

  void Insert(const QMW_XML_S_NODE* a) {
    size_t i = Hash(a) & (cap_ - 1);
    while (slots_[i]) i = (i + 1) & (cap_ - 1);
    slots_[i] = a;
  }

  bool Grow(size_t cap) {
    auto* slots = static_cast<const QMW_XML_S_NODE**>(XmlCalloc(cap, sizeof(*slots_)));
    if (!slots) return false;
    const QMW_XML_S_NODE** old = slots_;
    size_t oldCap = cap_;
    slots_ = slots;
    cap_ = cap;
    for (size_t i = 0; i < oldCap; ++i)
      if (old[i]) Insert(old[i]);
    XmlFree(old);
    return true;
  }

  const QMW_XML_S_NODE** slots_ = nullptr;
  size_t cap_ = 0;
  size_t count_ = 0;
};

struct Span {
  size_t ulStart;
  size_t ulLen;
};

class Parser {
 public:
  explicit Parser(const char* text) : text_(text), p_(text) {}
  ~Parser() { XmlFree(spans_); }

  // Parses the whole text. 0 and the tree in *root, or an error code with
  // everything freed.
  u32 Run(QMW_XML_S_NODE** root);

 private:
  bool SkipMisc(bool* sawSpace);
  bool SkipDoctype();
  bool StartTag();
  bool EndTag();
  bool Text();
  bool SetName(QMW_XML_S_NODE* node, const char* start, const char* end);
  bool PushSpan(const char* start, const char* end);

  const char* text_;
  const char* p_;
  QMW_XML_S_NODE* root_ = nullptr;
  QMW_XML_S_NODE* lastTop_ = nullptr;  // last top-level element
  QMW_XML_S_NODE* cur_ = nullptr;      // innermost open element
  Span* spans_ = nullptr;              // names of the open elements as written
  size_t depth_ = 0;
  size_t spanCap_ = 0;
  bool noMemFirstNode_ = false;
};

// Skips white space, comments and processing instructions, in any order.
// *sawSpace tells whether any white space was among them. False for an
// unterminated comment or processing instruction, or a malformed comment end.
bool Parser::SkipMisc(bool* sawSpace) {
  bool space = false;
  for (;;) {
    while (IsSpace(*p_)) {
      ++p_;
      space = true;
    }
    if (StartsWith(p_, "<!--")) {
      // The end must begin at least four characters after the "<" ("<!---->"
      // is the shortest comment), and "--->" only closes an empty comment.
      const char* end = std::strstr(p_ + 4, "-->");
      if (!end) return false;
      if (end > p_ + 4 && end[-1] == '-') return false;
      p_ = end + 3;
      continue;
    }
    if (StartsWith(p_, "<?")) {
      const char* end = std::strstr(p_ + 2, "?>");
      if (!end) return false;
      p_ = end + 2;
      continue;
    }
    break;
  }
  if (sawSpace) *sawSpace = space;
  return true;
}

// Skips "<!DOCTYPE ...>" up to its matching ">", counting nested angle
// brackets and skipping double-quoted text.
bool Parser::SkipDoctype() {
  int depth = 0;
  for (const char* q = p_; *q; ++q) {
    if (*q == '"') {
      q = std::strchr(q + 1, '"');
      if (!q) return false;
    } else if (*q == '<') {
      ++depth;
    } else if (*q == '>') {
      if (--depth == 0) {
        p_ = q + 1;
        return true;
      }
    }
  }
  return false;
}

bool Parser::PushSpan(const char* start, const char* end) {
  if (depth_ == spanCap_) {
    size_t cap = spanCap_ ? spanCap_ * 2 : 16;
    auto* grown = static_cast<Span*>(XmlRealloc(spans_, cap * sizeof(Span)));
    if (!grown) return false;
    spans_ = grown;
    spanCap_ = cap;
  }
  spans_[depth_++] = Span{static_cast<size_t>(start - text_), static_cast<size_t>(end - start)};
  return true;
}

// Decodes a name token and splits off its prefix (before the first ":").
bool Parser::SetName(QMW_XML_S_NODE* node, const char* start, const char* end) {
  bool bad = false;
  char* full = DecodeSpan(start, end, &bad);
  if (!full) return false;
  size_t len = std::strlen(full);
  char* colon = std::strchr(full, ':');
  if (len == 0 || full[0] == ':' || full[len - 1] == ':') {
    XmlFree(full);
    return false;
  }
  if (!colon) {
    node->pszName = full;
    return true;
  }
  node->pszPrefix = XmlCopyN(full, static_cast<size_t>(colon - full));
  node->pszName = XmlCopyN(colon + 1, len - static_cast<size_t>(colon + 1 - full));
  XmlFree(full);
  return node->pszPrefix && node->pszName;
}

// At "<" of a start tag: reads the element and its attributes, links it, and
// opens it unless it closes itself with "/>".
bool Parser::StartTag() {
  const char* nameStart = ++p_;
  const char* nameEnd = NameEnd(nameStart);
  if (nameEnd == nameStart) return false;

  QMW_XML_S_NODE* node = XmlNewNode(QMW_XML_NODE_ELEMENT);
  if (!node) {
    if (!root_) noMemFirstNode_ = true;
    return false;
  }
  // Link first, so that every later failure frees the node with the tree.
  if (cur_) {
    XmlLinkLastChild(cur_, node);
  } else if (!root_) {
    root_ = lastTop_ = node;
  } else {
    lastTop_->pstNextSibling = node;
    node->pstPrevSibling = lastTop_;
    lastTop_ = node;
  }
  if (!SetName(node, nameStart, nameEnd)) return false;
  p_ = nameEnd;

  AttrSet seen;
  QMW_XML_S_NODE* lastAttr = nullptr;
  for (;;) {
    bool space = false;
    if (!SkipMisc(&space)) return false;
    if (StartsWith(p_, "/>")) {
      p_ += 2;
      return true;
    }
    if (*p_ == '>') {
      ++p_;
      if (!PushSpan(nameStart, nameEnd)) return false;
      cur_ = node;
      return true;
    }
    // An attribute: white space, name, "=", a quoted value.
    if (!space) return false;
    const char* attrStart = p_;
    const char* attrEnd = NameEnd(attrStart);
    if (attrEnd == attrStart) return false;
    p_ = attrEnd;
    if (!SkipMisc(nullptr) || *p_ != '=') return false;
    ++p_;
    if (!SkipMisc(nullptr) || (*p_ != '"' && *p_ != '\'')) return false;
    const char quote = *p_++;
    const char* valueEnd = std::strchr(p_, quote);
    if (!valueEnd) return false;

    QMW_XML_S_NODE* attr = XmlNewNode(QMW_XML_NODE_ATTR);
    if (!attr) return false;
    bool bad = false, noMem = false;
    if (!SetName(attr, attrStart, attrEnd) || !seen.Add(node, attr, &noMem) ||
        (valueEnd > p_ && !(attr->pszValue = DecodeSpan(p_, valueEnd, &bad)))) {
      QMW_XML_FreeNode(attr);
      return false;
    }
    // Linked at the end, as XmlLinkAttr would, without walking the list.
    attr->pstParent = node;
    if (lastAttr)
      lastAttr->pstNextSibling = attr;
    else
      node->pstFirstAttr = attr;
    lastAttr = attr;
    p_ = valueEnd + 1;
  }
}

// At "</": checks the name against the open element's start tag, closes it.
bool Parser::EndTag() {
  if (!cur_) return false;
  // Nothing but white space and comments stood between the tags: the raw
  // text after the last ">" becomes the value.
  if (!cur_->pstFirstChild && !cur_->pszValue) {
    const char* gt = p_;
    while (gt > text_ && gt[-1] != '>') --gt;
    if (gt < p_ && !(cur_->pszValue = XmlCopyN(gt, static_cast<size_t>(p_ - gt)))) return false;
  }
  const char* nameStart = p_ + 2;
  const char* nameEnd = NameEnd(nameStart);
  const Span& open = spans_[depth_ - 1];
  if (static_cast<size_t>(nameEnd - nameStart) != open.ulLen ||
      std::memcmp(nameStart, text_ + open.ulStart, open.ulLen) != 0)
    return false;
  p_ = nameEnd;
  if (!SkipMisc(nullptr) || *p_ != '>') return false;
  ++p_;
  --depth_;
  cur_ = cur_->pstParent;
  return true;
}

// At the first non-space character of an element's text: reads the text up
// to the end tag, which must follow.
bool Parser::Text() {
  if (cur_->pstFirstChild) return false;  // text after a child element
  const char* start = p_;
  while (start[-1] == ' ') --start;  // keep the blanks directly before it
  const char* lt = std::strchr(p_, '<');
  if (!lt || lt[1] != '/') return false;
  bool bad = false;
  cur_->pszValue = DecodeSpan(start, lt, &bad);
  if (!cur_->pszValue) return false;
  p_ = lt;
  return true;
}

u32 Parser::Run(QMW_XML_S_NODE** root) {
  bool ok = true;
  while (IsSpace(*p_)) ++p_;
  if (StartsWith(p_, "<?xml ")) {
    const char* end = std::strstr(p_, "?>");
    ok = end != nullptr;
    if (ok) p_ = end + 2;
  }
  ok = ok && SkipMisc(nullptr);
  if (ok && StartsWith(p_, "<!DOCTYPE")) ok = SkipDoctype();

  while (ok) {
    ok = SkipMisc(nullptr);
    if (!ok || !*p_) break;
    if (StartsWith(p_, "</"))
      ok = EndTag();
    else if (*p_ == '<')
      ok = StartTag();
    else
      ok = cur_ && Text();  // top-level text is an error
  }
  if (ok && (cur_ || !root_)) ok = false;

  if (!ok) {
    // Free every top-level element built so far.
    while (root_) {
      QMW_XML_S_NODE* next = root_->pstNextSibling;
      root_->pstNextSibling = nullptr;
      if (next) next->pstPrevSibling = nullptr;
      XmlFreeTree(root_);
      root_ = next;
    }
    return noMemFirstNode_ ? QMW_XML_ERR_NO_MEM : QMW_XML_ERR_SYNTAX;
  }
  *root = root_;
  return QMW_XML_OK;
}

}  // namespace

u32 QMW_XML_Parse(const char* pszText, QMW_XML_S_NODE** ppstRoot) {
  if (!pszText || !*pszText || !ppstRoot) return QMW_XML_ERR_PARAM;
  *ppstRoot = nullptr;
  Parser parser(pszText);
  return parser.Run(ppstRoot);
}
