// HTTP Basic and Digest (RFC 2617, qop "auth") checks of the HTTP engine.
// Internal to the engine; exposed for its tests.
#pragma once

#include "runtime/bsp_types.h"

// Check results.
enum : u32 { HTTP_AUTH_ACCEPTED = 902, HTTP_AUTH_REFUSED = 903, HTTP_AUTH_MALFORMED = 914 };
// Digest only: the credentials were right but their nonce is one of ours that
// expired (answered with a challenge that says stale=true), and credentials
// computed for another resource than the request's target (answered 400).
enum : u32 { HTTP_AUTH_STALE = 915, HTTP_AUTH_WRONG_URI = 916 };

// Basic credentials (the text after the scheme word): 902 when the decoded
// "user:password" matches exactly, 903 when it does not, 914 when the text
// is empty or has no ":".
u32 HTTP_BasicCheck(const char* pszCredentials, const char* pszUser, const char* pszPassword);

// Digest credentials (the text after the scheme word) for a request method
// and target: 902 accepted, 903 wrong user, password or response (or a
// replayed nonce count), 914 malformed, incomplete or a nonce the server did
// not issue, 915 right credentials on an expired nonce of ours, 916 a "uri"
// parameter other than the request target. pszNonce is the connection's own
// nonce (may be null).
u32 HTTP_DigestCheck(const char* pszCredentials, const char* pszRealm, const char* pszNonce, const char* pszUser,
                     const char* pszPassword, const char* pszMethod, const char* pszTarget);

// Response digest of RFC 2617 for the given parameters (algorithm null or
// "MD5", or "MD5-sess"), as 32 lower-case hex characters into szOut.
void HTTP_DigestCalcResponse(const char* pszUser, const char* pszRealm, const char* pszPassword,
                             const char* pszAlgorithm, const char* pszNonce, const char* pszCnonce,
                             const char* pszNc, const char* pszQop, const char* pszMethod, const char* pszUri,
                             char szOut[33]);

// Challenges as new malloc'd strings (caller frees): 0, or -1 on failure.
i32 HTTP_MakeBasicChallenge(char** ppszOut, const char* pszRealm);
// A stale Digest challenge adds stale=true (RFC 7616): the client retries
// with the new nonce without asking its user again.
i32 HTTP_MakeDigestChallenge(char** ppszOut, const char* pszRealm, const char* pszNonce, bool bStale = false);

// A new nonce of 32 lower-case hex characters (malloc'd, caller frees), or
// null. It carries its issue time, a random part from the system's secure
// source and a keyed MAC, so the server recognises it on any connection
// while it is recent.
char* HTTP_MakeNonce(const char* pszRealm);
// Records a nonce that was handed to a client, so that its nonce counts can
// be tracked; the oldest record makes room when the table is full.
void HTTP_NonceRegister(const char* pszNonce);
// Nonce lifetime in seconds (0 restores the default of 300).
void HTTP_NonceSetLifetime(u32 ulSeconds);

// The realm of both challenges.
void HTTP_GetAuthRealm(char* pszOut, u32 ulSize);
