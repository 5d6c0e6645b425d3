// Float network and transform file readers shared by the float engines.
#include "qsk/vite/dnn/qsk_dnn_text.h"

namespace qsk_dnn_text {

// Reads tokens and numbers from network and transform files in text or binary form, remembering
// whether the position is directly after a token. In binary form that state lets the single
// white-space byte after a token be consumed once, before the first value. ReadTransVector builds
// on this to read a tagged vector.
Reader::Reader(qsk_source *s, int b) : src(s), bin(b) {
  if (bin) qsk_nnet::SetLittleEndian(src);
}

bool Reader::Token() {
  after_token_ = tok.Next(src);
  return after_token_;
}

bool Reader::Expect(const char *t) { return Token() && tok.Is(t); }

bool Reader::SpaceAfterToken() {
  if (!after_token_) return false;
  const int c = qsk_source_peek(src);
  if (!(c == ' ' || (c >= 9 && c <= 13))) return false;
  // Text mode leaves the byte for the number reader. Binary mode takes it and clears the state, so
  // that Gap does not swallow a data byte.
  if (bin) {
    qsk_source_read_char(src);
    after_token_ = false;
  }
  return true;
}

bool Reader::Gap() {
  // A second integer in a row has no separator before it, so nothing is consumed.
  if (!bin || !after_token_) return true;
  // The token reader stops at the white-space byte that ends a token.
  after_token_ = false;
  return qsk_source_read_char(src) >= 0;
}

bool Reader::Int(int *v) {
  if (!bin) {
    after_token_ = false;
    return qsk_nnet::ReadTextInt(src, v) == 0;
  }
  return Gap() && qsk_nnet::ReadI32(src, v) == 0;
}

bool Reader::Floats(int64_t n, std::vector<float> *out) {
  if (!Gap()) return false;
  after_token_ = false;
  return qsk_nnet::ReadFloats(src, n, bin, out) == 0;
}

int ReadTransVector(Reader *r, const char *tag, bool check_spaces, const char *space_msg,
                    std::vector<float> *out) {
  if (!r->Token()) return -1;
  if (!r->tok.Is(tag)) {
    QSK_LOG("[%s]!=[%.*s]\n", tag, r->tok.size(), r->tok.data());
    return -1;
  }
  if (check_spaces && !r->SpaceAfterToken()) {
    QSK_LOG("%s\n", space_msg);
    return -1;
  }
  int a = 0, b = 0, n = 0;
  if (!r->Int(&a) || !r->Int(&b) || !r->Token()) return -1;
  if (check_spaces && !r->SpaceAfterToken()) {
    QSK_LOG("%s\n", space_msg);
    return -1;
  }
  // The count is bounded before any floats are read, so a damaged file cannot ask for an enormous
  // vector.
  if (!r->Int(&n) || n <= 0 || n > qsk_nnet::kMaxTextValues) return -1;
  out->clear();
  return r->Floats(n, out) ? 0 : -1;
}

} // namespace qsk_dnn_text
