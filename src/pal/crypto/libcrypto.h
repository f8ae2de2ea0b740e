// OpenSSL, for the source files of this folder only.
#pragma once

// The low-level calls are deprecated since 3.0, but their key schedule and their keys without CRT values are part of
// our interface, and they are what a phone's libcrypto has.
#define OPENSSL_API_COMPAT 0x10100000L

#include <openssl/aes.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/modes.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include "pal/os/palOwners.h"

namespace pal {

inline constexpr char kEntropySource[] = "/dev/urandom";

// What a failed digest, MAC or cipher call of OpenSSL's means, on keys and lengths that this library has checked: a
// lack of memory, which is all that then fails them. OpenSSL 3 names a failed allocation inside them an initialization
// error, a context that could not be copied, or nothing at all, so its queue cannot tell it apart; the queue is
// emptied, so that it does not grow with each failure.
inline qebResult_t openSslFailure() {
  ERR_clear_error();
  return QEB_RESULT_SYS_OUT_OF_MEMORY;
}

using BigNumber = Handle<BIGNUM*, BN_clear_free>;
using CipherContext = Handle<EVP_CIPHER_CTX*, EVP_CIPHER_CTX_free>;
using EcKey = Handle<EC_KEY*, EC_KEY_free>;
using EcPoint = Handle<EC_POINT*, EC_POINT_free>;
using RsaKey = Handle<RSA*, RSA_free>;

}  // namespace pal
