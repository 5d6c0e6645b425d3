// A check shared by the mutation test and the fuzzer of the XML parser.
#pragma once

#include "middleware/xml/qmw_xml.h"

// True when the tree reads back the same from its serialised form. Names
// are written unescaped, so a name that got "&", "<", ">", a quote, "=" or
// white space from a reference reads differently; and an element value whose
// text begins with a tab or line feed (from a reference) loses it, since
// only blanks directly before the text are kept.
bool ReadsBackTheSame(const QMW_XML_S_NODE* root);
