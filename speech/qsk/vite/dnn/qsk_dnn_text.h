/* Readers of the float network and transform files shared by the float and
 * flat engines: tokens, and numbers that are decimal text or, in the binary
 * form, 4 little-endian bytes placed after a token and one white-space byte. */
#ifndef QSK_DNN_TEXT_H
#define QSK_DNN_TEXT_H

#include <vector>

#include "qsk/vite/nnet/qsk_nnet_io.h"

namespace qsk_dnn_text {

// Reading position relative to the last token: binary values directly after
// a token are preceded by exactly one white-space byte, which is consumed
// once (white-space bytes inside binary values are data).
class Reader {
 public:
  Reader(qsk_source *s, int bin);
  bool Token();               // next token into tok
  bool Expect(const char *t); // next token equals t
  bool Int(int *v);           // one integer
  bool Floats(int64_t n, std::vector<float> *out);
  // The byte after the last token is white space (consumed in binary mode).
  bool SpaceAfterToken();
  qsk_nnet::Tokens tok;
  qsk_source *src;
  int bin;

 private:
  bool after_token_ = false;
  bool Gap();
};

// "<tag> int int token n floats": a tagged vector of the transform files.
// check_spaces: the bytes after the tag and after the fourth token must be
// white space. 0, or -1 (with the tag message for a wrong tag).
int ReadTransVector(Reader *r, const char *tag, bool check_spaces, const char *space_msg,
                    std::vector<float> *out);

} // namespace qsk_dnn_text

#endif /* QSK_DNN_TEXT_H */
