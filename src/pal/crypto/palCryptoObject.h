// The object behind every asymmetric key and curve domain: a kind, and a template of typed attributes that hold its
// numbers. An object does not change once it is made.
#pragma once

#include <jox/qebTypes.h>

struct bignum_st;  // OpenSSL's BIGNUM

enum palCryptoObjectKind_t : uint32_t {
  PAL_OBJECT_RSA_PUBLIC = 0x5055424C,   // PUBL
  PAL_OBJECT_RSA_PRIVATE = 0x50524956,  // PRIV
  PAL_OBJECT_ECC_DOMAIN = 0x45434450,   // ECDP
  PAL_OBJECT_ECC_PUBLIC = 0x45435055,   // ECPU
  PAL_OBJECT_ECC_PRIVATE = 0x45435052,  // ECPR
};

// RSA numbers are held little-endian, elliptic-curve numbers big-endian without leading zeros.
enum palCryptoAttributeType_t : uint32_t {
  PAL_ATTR_GENERATED_EXPONENT = 0x110,  // d of a generated key
  PAL_ATTR_MODULUS = 0x120,
  PAL_ATTR_PUBLIC_EXPONENT = 0x122,
  PAL_ATTR_PRIVATE_EXPONENT = 0x123,  // d of an imported key
  PAL_ATTR_PRIME_1 = 0x124,
  PAL_ATTR_PRIME_2 = 0x125,
  PAL_ATTR_EXPONENT_1 = 0x126,
  PAL_ATTR_EXPONENT_2 = 0x127,
  PAL_ATTR_COEFFICIENT = 0x128,
  PAL_ATTR_ECC_DOMAIN = 0x134,  // a palEccDomainParams_t
  PAL_ATTR_ECC_SCALAR = 0x135,
  PAL_ATTR_ECC_X = 0x136,
  PAL_ATTR_ECC_Y = 0x137,
};

// In a template, the value follows this header in the same allocation.
struct palCryptoAttribute_t {
  palCryptoAttributeType_t type;
  uint8_t* pValue;  // null when the length is 0
  uint32_t length;
};

struct palListNode_t {
  palListNode_t* next;
  palListNode_t* previous;
  void* data;
};

struct palCryptoTemplate_t {
  palListNode_t* head;  // the newest attribute
};

struct palCryptoObject_t {
  palCryptoObjectKind_t kind;
  palCryptoTemplate_t* templates;
};

// Wipes and frees an object of any kind and clears the handle. A null handle is fine.
JOX_API qebResult_t palCryptoObjectDestroyHandle(palCryptoObject_t** phObj);

// 1 and the attribute, which stays the template's, or 0 and null.
JOX_API uint32_t template_attribute_find(const palCryptoTemplate_t* templates, palCryptoAttributeType_t type,
                                         palCryptoAttribute_t** pAttribute);

// Allocates an attribute that holds a copy of the value.
JOX_API qebResult_t build_attribute(palCryptoAttributeType_t type, const void* pData, uint32_t length,
                                    palCryptoAttribute_t** pRecord);

// Hands an attribute over to the template, in place of any of the same type. On failure it stays the caller's.
JOX_API qebResult_t template_update_attribute(palCryptoTemplate_t* pTemplate, palCryptoAttribute_t* attribute);

// Copies `count` records into the template and, if all went in, frees their block.
JOX_API qebResult_t template_add_attributes(palCryptoTemplate_t* pTemplate, palCryptoAttribute_t* records,
                                            uint32_t count);

// Wipes and frees a template with its attributes. A null one is fine.
JOX_API qebResult_t template_free(palCryptoTemplate_t* pTemplate);

// Both return the list's new head. Adding returns null, and leaves the list alone, when memory runs out; removing frees
// the node but not its data.
JOX_API palListNode_t* dlist_add_as_first(palListNode_t* head, void* data);
JOX_API palListNode_t* dlist_remove_node(palListNode_t* head, palListNode_t* node);

// Moves a number into and out of a big-endian attribute. No argument may be null.
JOX_API qebResult_t palCryptoBIGNUM2TemplateSerialize(palCryptoAttributeType_t type, palCryptoObject_t* hObj,
                                                      const bignum_st* pBN);
JOX_API qebResult_t palCryptoBIGNUMFromTemplateLoad(palCryptoAttributeType_t type, const palCryptoObject_t* hObj,
                                                    bignum_st* pBN);

// Reverses the bytes of a buffer in place.
JOX_API void convert_endianess(uint8_t* buffer, uint32_t length);
