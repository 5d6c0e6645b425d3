// The authentication step of the HTTP engine: per connection no check,
// Basic, or Digest (RFC 2617 with qop "auth", MD5 or MD5-sess), run before
// the first event of a connection. A refused request is answered 401 with a
// challenge and the connection closes, so a client answers the challenge on
// a new connection: Digest nonces are therefore recognised across
// connections (issue time, random part and a keyed MAC) for a limited time,
// and the nonce count of each is tracked against replay.
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "middleware/http/http_auth.h"
#include "middleware/http/http_digest.h"
#include "middleware/http/http_server_internal.h"
#include "middleware/http/os_adapter.h"
#include "middleware/http/http_strbuf.h"

namespace {

// Bounds parameter names in HTTP_DigestParse and the realm in QMW_HTTP_ServerSetAuthRealm. The
// realm buffer in HTTP_AuthenticateRequest is one byte larger, so a realm of 63 characters is
// copied whole with its terminator.
constexpr u32 kMaxName = 63;
constexpr u32 kMaxValue = 127;
// Once 128 nonces are recorded, the next registration replaces the oldest one, and a client still
// answering that one is told it is stale.
constexpr u32 kNonceTable = 128;
constexpr u32 kDefaultLifetime = 300;

// These values index m_astDigestParams directly, so their order must match the rows of that table;
// P_COUNT is its size.
enum {
  P_REALM, P_NONCE, P_QOP, P_USERNAME, P_URI, P_CNONCE, P_NC, P_RESPONSE, P_ALGORITHM, P_OPAQUE, P_COUNT
};

// Digest parameter table, used by the worker thread only.
struct DigestParam {
  const char* pszName;
  u32 ulSize;
  // Heap copy owned by the table, null while the parameter is absent. A repeated parameter and
  // ClearParams both free it.
  char* pszValue;
};
DigestParam m_astDigestParams[P_COUNT] = {
    {"realm", kMaxValue + 1, nullptr},    {"nonce", kMaxValue + 1, nullptr},
    {"qop", kMaxValue + 1, nullptr},      {"username", kMaxValue + 1, nullptr},
    {"uri", kMaxValue + 1, nullptr},      {"cnonce", kMaxValue + 1, nullptr},
    {"nc", kMaxValue + 1, nullptr},       {"response", kMaxValue + 1, nullptr},
    {"algorithm", kMaxValue + 1, nullptr}, {"opaque", kMaxValue + 1, nullptr}};
const char m_pcQop[] = "auth";

OS_ADAPTER_Mutex m_stAuthLock;  // realm, nonce secret and nonce table
std::string m_strAuthRealm = "QMW HTTP";
// Filled once by EnsureNonceKey and kept for the life of the process, so nonces issued before a
// restart no longer pass the MAC check.
u8 m_aucNonceKey[16];
bool m_bNonceKeyReady = false;
// In seconds. Read and written under m_stAuthLock as well.
u32 m_ulNonceLifetime = kDefaultLifetime;

struct NonceRecord {
  // 32 hex digits and the terminator; an empty string marks a free slot.
  char szNonce[33];
  // Highest count accepted so far. It starts at 0, so the first accepted count is at least 1.
  u32 ulLastNc;
  // Time of registration, used only to choose the slot to replace. Expiry is judged from the time
  // inside the nonce itself.
  u64 ullIssued;
};
NonceRecord m_astNonces[kNonceTable];

// getrandom may deliver fewer bytes than asked, so the loop continues from where the last call
// stopped. On false the buffer may be partly filled and must not be used.
bool FillRandom(void* buf, size_t n) {
  u8* p = static_cast<u8*>(buf);
  while (n > 0) {
    ssize_t r = getrandom(p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The caller holds m_stAuthLock. A failed fill leaves the flag false, so the next call tries
// again.
bool EnsureNonceKey() {
  if (!m_bNonceKeyReady) m_bNonceKeyReady = FillRandom(m_aucNonceKey, sizeof(m_aucNonceKey));
  return m_bNonceKeyReady;
}

// MAC over the first 8 nonce bytes (time and random part) and the realm.
void NonceMac(const u8 head[8], const char* realm, u8 mac[16]) {
  // The explicit length keeps zero bytes of the binary head, which would end a C string early.
  std::string data(reinterpret_cast<const char*>(head), 8);
  // Mixing in the realm makes a nonce issued under one realm fail the MAC check under another.
  data += realm != nullptr ? realm : "";
  HTTP_HmacMd5(m_aucNonceKey, sizeof(m_aucNonceKey), reinterpret_cast<const u8*>(data.data()),
               static_cast<u32>(data.size()), mac);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 914 unless the nonce is one of ours; 915 when it is ours but expired or
// no longer recorded; 903 when its count does not advance (a replayed
// request). Records the count.
u32 NonceAccept(const char* nonce, const char* realm, const char* ncText) {
  if (strlen(nonce) != 32) return HTTP_AUTH_MALFORMED;
  u8 raw[16];
  for (int i = 0; i < 16; ++i) {
    int hi = HexDigit(nonce[i * 2]), lo = HexDigit(nonce[i * 2 + 1]);
    if (hi < 0 || lo < 0) return HTTP_AUTH_MALFORMED;
    // Two hex digits make one byte: "a5" gives 10 << 4 | 5 = 165.
    raw[i] = static_cast<u8>(hi << 4 | lo);
  }
  // Exactly eight hex digits fill 32 bits, so the shifts below lose nothing; "0000000a" gives 10.
  if (strlen(ncText) != 8) return HTTP_AUTH_MALFORMED;
  u32 nc = 0;
  for (int i = 0; i < 8; ++i) {
    int d = HexDigit(ncText[i]);
    if (d < 0) return HTTP_AUTH_MALFORMED;
    nc = nc << 4 | static_cast<u32>(d);
  }
  std::lock_guard<OS_ADAPTER_Mutex> lock(m_stAuthLock);
  // Without a key this process has issued no nonce, so none can be recognised.
  if (!m_bNonceKeyReady) return HTTP_AUTH_MALFORMED;
  u8 mac[16];
  NonceMac(raw, realm, mac);
  // A nonce carries only the first 8 of the 16 MAC bytes. Checking them before the time is read
  // rejects an invented issue time here.
  if (!HTTP_ConstTimeEqual(mac, raw + 8, 8)) return HTTP_AUTH_MALFORMED;
  u32 issued = static_cast<u32>(raw[0]) << 24 | static_cast<u32>(raw[1]) << 16 | static_cast<u32>(raw[2]) << 8 | raw[3];
  u64 now = HTTP_NowSeconds();
  // Must come before the subtraction below, which is unsigned and would wrap to a huge age for a
  // time in the future.
  if (issued > now) return HTTP_AUTH_MALFORMED;
  // With the default of 300, a nonce issued at second 1000 passes up to 1300 and is stale from
  // 1301.
  if (now - issued > m_ulNonceLifetime) return HTTP_AUTH_STALE;
  for (NonceRecord& r : m_astNonces) {
    if (r.szNonce[0] != '\0' && strcmp(r.szNonce, nonce) == 0) {
      // Counts must rise but may skip: after 3, a 5 is accepted and a later 4 is refused. Test and
      // update share one hold of the lock, so two requests with the same count cannot both pass.
      if (nc <= r.ulLastNc) return HTTP_AUTH_REFUSED;
      r.ulLastNc = nc;
      return HTTP_AUTH_ACCEPTED;
    }
  }
  return HTTP_AUTH_STALE;  // pushed out of the table by newer nonces
}

// HTTP_DigestCheck calls this on each exit after parsing. Values left behind would make a
// parameter missing from the next request look present.
void ClearParams() {
  for (DigestParam& p : m_astDigestParams) {
    OS_ADAPTER_Free(p.pszValue);
    p.pszValue = nullptr;
  }
}

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Parses "name=value, name="value", ..." into the table; false when a name
// or value exceeds its field (nothing is written beyond it).
bool HTTP_DigestParse(const char* text) {
  const char* p = text;
  while (*p != '\0') {
    while (IsWhite(*p)) ++p;
    if (*p == '\0') break;
    std::string name, value;
    while (*p != '\0' && !IsWhite(*p) && *p != ',' && *p != '=') name += *p++;
    while (IsWhite(*p)) ++p;
    // A name without "=" is stored with an empty value, not null, so it counts as present.
    if (*p == '=') {
      ++p;
      while (IsWhite(*p)) ++p;
      if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"') {
          // A backslash is dropped and the character after it taken literally, so an escaped quote
          // does not end the value.
          if (*p == '\\' && p[1] != '\0') ++p;
          value += *p++;
          // Stops a long quoted value while it is being read; unquoted values are measured after
          // the loop.
          if (value.size() > kMaxValue) return false;
        }
        if (*p == '"') ++p;
      } else {
        while (*p != '\0' && !IsWhite(*p) && *p != ',') value += *p++;
      }
    }
    // Applies to unknown parameters too, so one that is too long rejects the whole header.
    if (name.size() > kMaxName || value.size() > kMaxValue) return false;
    while (*p != '\0' && *p != ',') ++p;
    // Stepping over the comma guarantees progress even when the name is empty, as in ",,".
    if (*p == ',') ++p;
    // Unknown names are ignored. A repeated name replaces the earlier value, so the last one
    // counts.
    for (DigestParam& prm : m_astDigestParams) {
      if (name == prm.pszName) {
        OS_ADAPTER_Free(prm.pszValue);
        prm.pszValue = OS_ADAPTER_StrDup(value.c_str());
        if (prm.pszValue == nullptr) return false;
      }
    }
  }
  return true;
}

// Null equals nothing, not even null, so an absent parameter fails the comparison.
bool Equal(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// Returning 0 guarantees that the eight parameters from realm to response are non-null, which lets
// HTTP_DigestCheck use them without tests. A present "opaque" is rejected because the challenge
// sends none; "algorithm" may be absent.
u32 HTTP_DigestCheckParams(const char* realm, const char* user) {
  const DigestParam* t = m_astDigestParams;
  if (!Equal(t[P_REALM].pszValue, realm) || t[P_NONCE].pszValue == nullptr || !Equal(t[P_QOP].pszValue, m_pcQop) ||
      !Equal(t[P_USERNAME].pszValue, user) || t[P_URI].pszValue == nullptr || t[P_CNONCE].pszValue == nullptr ||
      t[P_NC].pszValue == nullptr || t[P_RESPONSE].pszValue == nullptr || t[P_OPAQUE].pszValue != nullptr) {
    return HTTP_AUTH_MALFORMED;
  }
  return 0;
}

// Hashes the parts joined by colons, such as "user:realm:password". The parts are copied into
// strings before the call, so a caller may pass the same array as input and output.
void Md5Parts(std::initializer_list<std::string> parts, u8 digest[16]) {
  HTTP_S_MD5_CTX c;
  MD5Init(&c);
  bool first = true;
  for (const std::string& s : parts) {
    if (!first) MD5Update(&c, ":", 1);
    MD5Update(&c, s.data(), static_cast<u32>(s.size()));
    first = false;
  }
  MD5Final(digest, &c);
}

// Null is refused and an empty string passes.
bool FitsField(const char* s) { return s != nullptr && strlen(s) <= 31; }

}  // namespace

// Expects the text after the scheme name. Text that does not decode or has no colon is malformed,
// while a wrong user or password is refused.
u32 HTTP_BasicCheck(const char* pszCredentials, const char* pszUser, const char* pszPassword) {
  if (pszCredentials == nullptr || pszUser == nullptr || pszPassword == nullptr) return HTTP_AUTH_MALFORMED;
  while (IsWhite(*pszCredentials)) ++pszCredentials;
  if (*pszCredentials == '\0') return HTTP_AUTH_MALFORMED;
  u8* decoded = nullptr;
  u32 len = HTTP_Base64Decode(pszCredentials, static_cast<u32>(strlen(pszCredentials)), &decoded);
  if (decoded == nullptr) return HTTP_AUTH_MALFORMED;
  // The first colon separates the fields, so a password may contain colons: "bob:a:b" has length
  // 7, giving user length 3 and password length 7 - 3 - 1 = 3.
  const u8* colon = static_cast<const u8*>(memchr(decoded, ':', len));
  u32 rc = HTTP_AUTH_MALFORMED;
  if (colon != nullptr) {
    u32 userLen = static_cast<u32>(colon - decoded);
    u32 passLen = len - userLen - 1;
    // Equal lengths are required first, since the comparison reads userLen bytes from both sides.
    // Both results are computed before they are combined, so a wrong user does not skip the
    // password test.
    bool userOk = userLen == strlen(pszUser) && HTTP_ConstTimeEqual(decoded, pszUser, userLen);
    bool passOk = passLen == strlen(pszPassword) && HTTP_ConstTimeEqual(colon + 1, pszPassword, passLen);
    rc = (userOk && passOk) ? HTTP_AUTH_ACCEPTED : HTTP_AUTH_REFUSED;
  }
  memset(decoded, 0, len);
  HttpFree(decoded);
  return rc;
}

// Only pszAlgorithm may be null, which means plain MD5; the other pointers become std::string and
// must be valid.
void HTTP_DigestCalcResponse(const char* pszUser, const char* pszRealm, const char* pszPassword,
                             const char* pszAlgorithm, const char* pszNonce, const char* pszCnonce,
                             const char* pszNc, const char* pszQop, const char* pszMethod, const char* pszUri,
                             char szOut[33]) {
  u8 ha1[16], ha2[16], resp[16];
  char ha1Hex[33], ha2Hex[33];
  Md5Parts({pszUser, pszRealm, pszPassword}, ha1);
  if (pszAlgorithm != nullptr && strcmp(pszAlgorithm, "MD5-sess") == 0) {
    // The session variant hashes the 16 raw bytes of the first digest, not its hex text. The
    // length is given because those bytes may contain zeros.
    Md5Parts({std::string(reinterpret_cast<const char*>(ha1), 16), pszNonce, pszCnonce}, ha1);
  }
  HTTP_DigestToHex(ha1, ha1Hex);
  Md5Parts({pszMethod, pszUri}, ha2);
  HTTP_DigestToHex(ha2, ha2Hex);
  Md5Parts({ha1Hex, pszNonce, pszNc, pszCnonce, pszQop, ha2Hex}, resp);
  HTTP_DigestToHex(resp, szOut);
}

// The nonce is checked last because NonceAccept records the count: a request with a wrong password
// must not advance it. The shared parameter table means that calls must not overlap.
u32 HTTP_DigestCheck(const char* pszCredentials, const char* pszRealm, const char* pszNonce, const char* pszUser,
                     const char* pszPassword, const char* pszMethod, const char* pszTarget) {
  (void)pszNonce;  // any recent nonce of ours is accepted, not only this connection's
  if (pszCredentials == nullptr || pszRealm == nullptr || pszUser == nullptr || pszPassword == nullptr ||
      pszMethod == nullptr || pszTarget == nullptr) {
    return HTTP_AUTH_MALFORMED;
  }
  u32 rc = HTTP_AUTH_MALFORMED;
  if (HTTP_DigestParse(pszCredentials) && HTTP_DigestCheckParams(pszRealm, pszUser) == 0) {
    const DigestParam* t = m_astDigestParams;
    // The response digest covers "uri": it binds the credentials to the
    // request only when "uri" is the request's own target (RFC 7616 3.4.6).
    if (strcmp(t[P_URI].pszValue, pszTarget) != 0) {
      ClearParams();
      return HTTP_AUTH_WRONG_URI;
    }
    char expect[33];
    HTTP_DigestCalcResponse(pszUser, t[P_REALM].pszValue, pszPassword, t[P_ALGORITHM].pszValue, t[P_NONCE].pszValue,
                            t[P_CNONCE].pszValue, t[P_NC].pszValue, t[P_QOP].pszValue, pszMethod, t[P_URI].pszValue,
                            expect);
    // The length test keeps the fixed 32-byte comparison from reading past a shorter response.
    bool match = strlen(t[P_RESPONSE].pszValue) == 32 && HTTP_ConstTimeEqual(expect, t[P_RESPONSE].pszValue, 32);
    if (!match) {
      rc = HTTP_AUTH_REFUSED;
    } else {
      rc = NonceAccept(t[P_NONCE].pszValue, pszRealm, t[P_NC].pszValue);
    }
  }
  ClearParams();
  return rc;
}

// On 0 the caller owns *ppszOut and releases it with OS_ADAPTER_Free.
i32 HTTP_MakeBasicChallenge(char** ppszOut, const char* pszRealm) {
  if (ppszOut == nullptr || pszRealm == nullptr) return -1;
  HTTP_S_STRBUF* b = HTTP_StrBufCreate(1024);
  if (b == nullptr) return -1;
  i32 rc = -1;
  if (HTTP_StrBufPrintf(b, "Basic realm=\"%s\"", pszRealm) >= 0) {
    *ppszOut = OS_ADAPTER_StrDup(HTTP_StrBufText(b));
    rc = *ppszOut != nullptr ? 0 : -1;
  }
  HTTP_StrBufDestroy(b);
  return rc;
}

// The stale flag tells a client that only its nonce was too old, so it can retry with the new one
// without asking the user for the password again. Ownership of the result is as for the Basic
// challenge.
i32 HTTP_MakeDigestChallenge(char** ppszOut, const char* pszRealm, const char* pszNonce, bool bStale) {
  if (ppszOut == nullptr || pszRealm == nullptr || pszNonce == nullptr) return -1;
  HTTP_S_STRBUF* b = HTTP_StrBufCreate(1024);
  if (b == nullptr) return -1;
  i32 rc = -1;
  if (HTTP_StrBufPrintf(b, "Digest realm=\"%s\",nonce=\"%s\",qop=\"%s\"%s", pszRealm, pszNonce, m_pcQop,
                        bStale ? ",stale=true" : "") >= 0) {
    *ppszOut = OS_ADAPTER_StrDup(HTTP_StrBufText(b));
    rc = *ppszOut != nullptr ? 0 : -1;
  }
  HTTP_StrBufDestroy(b);
  return rc;
}

// Layout: bytes 0 to 3 issue time, 4 to 7 random, 8 to 15 the start of the MAC, written as 32 hex
// digits. The result is not yet recorded: until HTTP_NonceRegister is called, NonceAccept answers
// it as stale. Null when random bytes or memory are lacking.
char* HTTP_MakeNonce(const char* pszRealm) {
  u8 raw[16];
  {
    std::lock_guard<OS_ADAPTER_Mutex> lock(m_stAuthLock);
    if (!EnsureNonceKey()) return nullptr;
    u32 now = static_cast<u32>(HTTP_NowSeconds());
    // Highest byte first, the order in which NonceAccept puts the time together again.
    raw[0] = static_cast<u8>(now >> 24);
    raw[1] = static_cast<u8>(now >> 16);
    raw[2] = static_cast<u8>(now >> 8);
    raw[3] = static_cast<u8>(now);
    // Tells apart nonces made within the same second.
    if (!FillRandom(raw + 4, 4)) return nullptr;
    u8 mac[16];
    NonceMac(raw, pszRealm, mac);
    memcpy(raw + 8, mac, 8);
  }
  char* out = static_cast<char*>(OS_ADAPTER_MallocRaw(33));
  if (out != nullptr) HTTP_DigestToHex(raw, out);
  return out;
}

void HTTP_NonceRegister(const char* pszNonce) {
  if (pszNonce == nullptr || strlen(pszNonce) != 32) return;
  std::lock_guard<OS_ADAPTER_Mutex> lock(m_stAuthLock);
  NonceRecord* slot = &m_astNonces[0];
  for (NonceRecord& r : m_astNonces) {
    // Registering again keeps the record and its count; a reset to 0 would let used counts pass
    // once more.
    if (r.szNonce[0] != '\0' && strcmp(r.szNonce, pszNonce) == 0) return;
    // Slots fill from the front and are emptied only all together, so no recorded nonce lies
    // behind a free slot and the search can stop.
    if (r.szNonce[0] == '\0') {
      slot = &r;
      break;
    }
    // In a full table the smallest time wins: of 50, 20 and 90 the entry with 20 is replaced.
    if (r.ullIssued < slot->ullIssued) slot = &r;
  }
  memcpy(slot->szNonce, pszNonce, 33);
  slot->ulLastNc = 0;
  slot->ullIssued = HTTP_NowSeconds();
}

// Zero restores the default. Age is measured when a nonce is used, so the new value also governs
// nonces already issued.
void HTTP_NonceSetLifetime(u32 ulSeconds) {
  std::lock_guard<OS_ADAPTER_Mutex> lock(m_stAuthLock);
  m_ulNonceLifetime = ulSeconds == 0 ? kDefaultLifetime : ulSeconds;
}

// The key stays, so earlier nonces still pass the MAC check but are no longer found, and clients
// are told they are stale.
void HTTP_DigestResetNonces() {
  std::lock_guard<OS_ADAPTER_Mutex> lock(m_stAuthLock);
  memset(m_astNonces, 0, sizeof(m_astNonces));
}

// Copies under the lock, so the caller's text cannot change when the realm is set from another
// thread.
void HTTP_GetAuthRealm(char* pszOut, u32 ulSize) {
  std::lock_guard<OS_ADAPTER_Mutex> lock(m_stAuthLock);
  snprintf(pszOut, ulSize, "%s", m_strAuthRealm.c_str());
}

// Quotes, backslashes and line breaks are refused because they would alter the quoted string or
// split the header line.
u32 QMW_HTTP_ServerSetAuthRealm(const char* pszRealm) {
  // The realm is written between double quotes in the challenges.
  if (pszRealm == nullptr || pszRealm[0] == '\0' || strlen(pszRealm) > kMaxName ||
      strpbrk(pszRealm, "\"\\\r\n") != nullptr) {
    return QMW_HTTP_ERR_ARG;
  }
  std::lock_guard<OS_ADAPTER_Mutex> lock(m_stAuthLock);
  m_strAuthRealm = pszRealm;
  return QMW_HTTP_OK;
}

u32 QMW_HTTP_ServerSetAuthMode(u32 ulConnection, u32 ulMode) {
  if (ulMode > QMW_HTTP_AUTH_DIGEST) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  g.Conn()->enAuthMode = ulMode;
  return QMW_HTTP_OK;
}

u32 QMW_HTTP_ServerSetAuthUser(u32 ulConnection, const char* pszUser, const char* pszPassword) {
  if (!FitsField(pszUser) || !FitsField(pszPassword)) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  QMW_HTTP_S_CONNECTION* c = g.Conn();
  // The copies below bring no terminator, so the fields are zeroed first; this also removes the
  // tail of a longer earlier value.
  memset(c->szAuthUser, 0, sizeof(c->szAuthUser));
  memset(c->szAuthPassword, 0, sizeof(c->szAuthPassword));
  memcpy(c->szAuthUser, pszUser, strlen(pszUser));
  memcpy(c->szAuthPassword, pszPassword, strlen(pszPassword));
  return QMW_HTTP_OK;
}

// Ends either with bIsAuthorized set, or with the connection in the closing state and an error
// response passed on for sending.
void HTTP_AuthenticateRequest(QMW_HTTP_S_CONNECTION* pstConn) {
  QMW_HTTP_S_CONNECTION* c = pstConn;
  if (c->enAuthMode == QMW_HTTP_AUTH_NONE) {
    c->bIsAuthorized = 1;
    return;
  }
  char realm[kMaxName + 1];
  // One copy serves both the check and the challenge, so a realm change in between cannot make
  // them differ.
  HTTP_GetAuthRealm(realm, sizeof(realm));
  const QMW_HTTP_S_HEADER* h =
      c->pstRequest != nullptr ? HTTP_MsgFindHeader(c->pstRequest->stHeaders, "Authorization") : nullptr;
  const char* credentials = nullptr;
  if (h != nullptr) {
    // Skips the scheme name. A header without a space counts as having no credentials and leads to
    // a challenge.
    size_t sp = h->strValue.find(' ');
    if (sp != std::string::npos) credentials = h->strValue.c_str() + sp + 1;
  }
  char* challenge = nullptr;
  i32 made;
  if (c->enAuthMode == QMW_HTTP_AUTH_BASIC) {
    if (credentials != nullptr && HTTP_BasicCheck(credentials, c->szAuthUser, c->szAuthPassword) == HTTP_AUTH_ACCEPTED) {
      c->bIsAuthorized = 1;
      return;
    }
    made = HTTP_MakeBasicChallenge(&challenge, realm);
  } else {
    // Made once per connection and reused for its later challenges.
    if (c->pszNonce == nullptr) c->pszNonce = HTTP_MakeNonce(realm);
    if (c->pszNonce == nullptr) {
      c->enConnectionState = QMW_HTTP_CONN_CLOSING;
      HTTP_SendErrorResponse(c, 500, nullptr, nullptr);
      return;
    }
    u32 check = HTTP_AUTH_MALFORMED;
    if (credentials != nullptr) {
      check = HTTP_DigestCheck(credentials, realm, c->pszNonce, c->szAuthUser, c->szAuthPassword,
                               c->pstRequest->strMethod.c_str(), c->pstRequest->pszRequestUri.c_str());
    }
    if (check == HTTP_AUTH_ACCEPTED) {
      c->bIsAuthorized = 1;
      return;
    }
    // A new challenge would not cure a mismatched target, so the answer is 400 and not 401.
    if (check == HTTP_AUTH_WRONG_URI) {
      c->enConnectionState = QMW_HTTP_CONN_CLOSING;
      HTTP_SendErrorResponse(c, 400, nullptr, nullptr);
      return;
    }
    made = HTTP_MakeDigestChallenge(&challenge, realm, c->pszNonce, check == HTTP_AUTH_STALE);
    // Registered only once the challenge exists, so a failed build takes no slot, and before
    // sending, so the record is there when the client answers on a new connection.
    if (made == 0) HTTP_NonceRegister(c->pszNonce);
  }
  c->enConnectionState = QMW_HTTP_CONN_CLOSING;
  if (made != 0) {
    HTTP_SendErrorResponse(c, 500, nullptr, nullptr);
  } else {
    HTTP_SendErrorResponse(c, 401, nullptr, challenge);
  }
  OS_ADAPTER_Free(challenge);
}
