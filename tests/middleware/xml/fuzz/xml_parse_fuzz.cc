// libFuzzer entry for the XML parser (built only with clang): any input must
// give a result code without a crash or leak, and what parses must serialise
// to a fixed point.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "middleware/xml/qmw_xml.h"
#include "tests/middleware/xml/xml_readback.h"

namespace {

void FreeAll(QMW_XML_S_NODE* root) {
  while (root) {
    QMW_XML_S_NODE* next = root->pstNextSibling;
    QMW_XML_FreeNode(root);
    root = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  QMW_XML_S_NODE* root = nullptr;
  const u32 ret = QMW_XML_Parse(text.c_str(), &root);
  if (ret != QMW_XML_OK) {
    if (root || (ret != QMW_XML_ERR_SYNTAX && ret != QMW_XML_ERR_PARAM)) std::abort();
    return 0;
  }
  char* first = nullptr;
  if (QMW_XML_Serialize(root, &first) == QMW_XML_OK) {
    QMW_XML_S_NODE* again = nullptr;
    if (ReadsBackTheSame(root)) {
      if (QMW_XML_Parse(first, &again) != QMW_XML_OK) std::abort();
      char* second = nullptr;
      if (QMW_XML_Serialize(again, &second) != QMW_XML_OK || std::strcmp(first, second) != 0)
        std::abort();
      QMW_XML_FreeText(second);
      FreeAll(again);
    }
    QMW_XML_FreeText(first);
  }
  FreeAll(root);
  return 0;
}
