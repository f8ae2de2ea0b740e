// What the RSA and the elliptic-curve operations share in making and reading their objects.
#pragma once

#include "pal/crypto/primitives.h"
#include "pal/debug/palTrace.h"

namespace pal {

inline bool isUsable(const palCryptoObject_t* object) { return object != nullptr && object->templates != nullptr; }

// An object with an empty template.
qebResult_t makeObject(palCryptoObjectKind_t kind, CryptoObject& object, Log& log);

// The two warnings, where they are given, tell which step failed.
qebResult_t setAttribute(palCryptoObject_t& object, palCryptoAttributeType_t type, Bytes value, const Log& log,
                         const char* notBuilt = nullptr, const char* notAdded = nullptr);

// Empty if the object has no such attribute.
Bytes attributeValue(const palCryptoObject_t& object, palCryptoAttributeType_t type);

}  // namespace pal
