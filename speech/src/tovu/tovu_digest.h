/* Message digests of the script runtime: MD5 (RFC 1321), SHA-1 (FIPS 180-1)
 * and HMAC-SHA1 (RFC 2104), as plain functions over byte runs. The library
 * is self-contained, so it carries its own copies; the script bundle's
 * authentication tag uses the same HMAC. */
#ifndef TOVU_DIGEST_H
#define TOVU_DIGEST_H

#include <stddef.h>
#include <stdint.h>

#include <string>

void tovu_md5(const void *data, size_t len, uint8_t out[16]);
void tovu_sha1(const void *data, size_t len, uint8_t out[20]);
void tovu_hmac_sha1(const void *key, size_t key_len, const void *data, size_t len, uint8_t out[20]);

/* Lower-case hexadecimal text of a byte run. */
std::string tovu_hex(const uint8_t *data, size_t len);

#endif /* TOVU_DIGEST_H */
