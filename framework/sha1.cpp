// The SHA-1 digest as text.
#include <openssl/sha.h>
#include <stdio.h>

#include "framework/image.h"

// Hashes the data with OpenSSL and writes 40 lowercase hex digits and a terminator, so text needs
// 41 bytes.
int vorn_sha1(const void *data, size_t length, char *text) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1((const unsigned char *)data, length, digest);
    for (int i = 0; i < SHA_DIGEST_LENGTH; i++) snprintf(text + i * 2, 3, "%02x", digest[i]);
    text[40] = 0;
    return 1;
}
