// Attributes hold private keys; the tracking allocator overwrites them as it frees them.
#include <algorithm>

#include "pal/crypto/libcrypto.h"
#include "pal/crypto/objectAccess.h"

using namespace pal;

namespace {

using Attribute = Owned<palCryptoAttribute_t>;

// List nodes carry untyped data; the cast holds because template lists are filled with attributes
// alone.
palCryptoAttribute_t* attributeOf(const palListNode_t* node) { return static_cast<palCryptoAttribute_t*>(node->data); }

palListNode_t* findNode(const palCryptoTemplate_t& attributes, palCryptoAttributeType_t type) {
  palListNode_t* node = attributes.head;
  while (node != nullptr && attributeOf(node)->type != type) node = node->next;
  return node;
}

// The data must go first, since removing the node frees the node but not what it points to.
void dropNode(palCryptoTemplate_t& attributes, palListNode_t* node) {
  deallocate(node->data);
  attributes.head = dlist_remove_node(attributes.head, node);
}

qebResult_t noMemory(Log& log) { return log.warn(QEB_RESULT_SYS_OUT_OF_MEMORY, "Error allocating memory.\n"); }

// NOLINTBEGIN(modernize-use-nullptr): the conditions are printed
void assertNumberArguments(const palCryptoObject_t* hObj, const BIGNUM* pBN) {
  QEB_ASSERT(hObj != NULL);
  QEB_ASSERT(hObj->templates != NULL);
  QEB_ASSERT(pBN != NULL);
}
// NOLINTEND(modernize-use-nullptr)

}  // namespace

// The node borrows `data` and the caller stores the returned head. Null means that no node could
// be made, or that null data met an empty list; the old list is unchanged, so a caller must not
// overwrite its head with null.
palListNode_t* dlist_add_as_first(palListNode_t* head, void* data) {
  if (data == nullptr) return head;
  auto node = make<palListNode_t>();
  if (!node) {
    Log log{kSystemGeneral};
    noMemory(log);
    return nullptr;
  }
  *node = {.next = head, .previous = nullptr, .data = data};
  if (head != nullptr) head->previous = node.get();
  return node.release();
}

// The walk proves that the node belongs to this list before its links are touched; a stranger is
// neither unlinked nor freed. The caller must store the returned head, which changes when the
// first node goes.
palListNode_t* dlist_remove_node(palListNode_t* head, palListNode_t* node) {
  const palListNode_t* member = head;
  while (member != nullptr && member != node) member = member->next;
  if (member == nullptr) return head;

  if (node == head) {
    head = node->next;
  } else {
    node->previous->next = node->next;
  }
  if (node->next != nullptr) node->next->previous = node->previous;
  destroy(node);
  return head;
}

// Returns 1 or 0. The attribute handed out still belongs to the template. A missing type sets
// *pAttribute to null, but a null template leaves it untouched.
uint32_t template_attribute_find(const palCryptoTemplate_t* templates, palCryptoAttributeType_t type,
                                 palCryptoAttribute_t** pAttribute) {
  if (templates == nullptr || pAttribute == nullptr) return 0;
  const palListNode_t* node = findNode(*templates, type);
  *pAttribute = node != nullptr ? attributeOf(node) : nullptr;
  return node != nullptr ? 1 : 0;
}

qebResult_t build_attribute(palCryptoAttributeType_t type, const void* pData, uint32_t length,
                            palCryptoAttribute_t** pRecord) {
  Log log{kSystemGeneral};
  if (pRecord == nullptr || (pData == nullptr && length != 0)) return QEB_RESULT_GEN_BAD_PARAM;
  // Record and value share one block, so a single deallocate releases both. The sum is made in 64
  // bits, so that a length near UINT32_MAX cannot wrap to a small block.
  void* block = allocate(uint64_t{length} + sizeof(palCryptoAttribute_t));
  if (block == nullptr) return noMemory(log);
  auto* attribute = new (block) palCryptoAttribute_t{type, nullptr, length};
  if (length != 0) {
    // The value starts right behind the record: a 32-byte key fills the 32 bytes after it. An
    // empty value keeps a null pointer.
    attribute->pValue = reinterpret_cast<uint8_t*>(attribute + 1);
    std::memcpy(attribute->pValue, pData, length);
  }
  *pRecord = attribute;
  return QEB_RESULT_OK;
}

// Takes ownership of the attribute only on success; after a failure the caller still has to free
// it.
qebResult_t template_update_attribute(palCryptoTemplate_t* pTemplate, palCryptoAttribute_t* attribute) {
  if (pTemplate == nullptr || attribute == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  // The old attribute is looked up before the new one goes in, because a later search would find
  // the new one at the head. It is dropped last, so running out of memory leaves the former value
  // in place. The template thus keeps one attribute of each type.
  palListNode_t* replaced = findNode(*pTemplate, attribute->type);
  palListNode_t* head = dlist_add_as_first(pTemplate->head, attribute);
  if (head == nullptr) return QEB_RESULT_SYS_OUT_OF_MEMORY;
  pTemplate->head = head;
  if (replaced != nullptr) dropNode(*pTemplate, replaced);
  return QEB_RESULT_OK;
}

// Copies each record, then frees the array on success, so the caller must not touch `records`
// afterwards. On failure the array stays the caller's, and the records added before the failing
// one remain in the template.
qebResult_t template_add_attributes(palCryptoTemplate_t* pTemplate, palCryptoAttribute_t* records, uint32_t count) {
  if (records == nullptr && count != 0) return QEB_RESULT_GEN_BAD_PARAM;
  for (const palCryptoAttribute_t& record : std::span{records, count}) {
    Attribute attribute;
    QEB_CHECK(build_attribute(record.type, record.pValue, record.length, attribute.out()));
    QEB_CHECK(template_update_attribute(pTemplate, attribute.get()));
    // The template owns the attribute now; without the release it would be freed twice.
    static_cast<void>(attribute.release());
  }
  deallocate(records);
  return QEB_RESULT_OK;
}

qebResult_t template_free(palCryptoTemplate_t* pTemplate) {
  while (pTemplate != nullptr && pTemplate->head != nullptr) dropNode(*pTemplate, pTemplate->head);
  destroy(pTemplate);
  return QEB_RESULT_OK;
}

qebResult_t palCryptoObjectDestroyHandle(palCryptoObject_t** phObj) {
  Trace trace{kSystemGeneral};
  if (phObj != nullptr && *phObj != nullptr) {
    template_free((*phObj)->templates);
    // The caller's handle is cleared as the object goes, so a second call with it does nothing.
    destroy(std::exchange(*phObj, nullptr));
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoBIGNUM2TemplateSerialize(palCryptoAttributeType_t type, palCryptoObject_t* hObj,
                                              const BIGNUM* pBN) {
  Trace trace{kSystemGeneral};
  assertNumberArguments(hObj, pBN);
  SecretBuffer bytes;
  // The number is stored big-endian without leading zeros: 65537 takes the three bytes 01 00 01. A
  // reader that needs a fixed width must pad it.
  if (bytes.allocate(BN_num_bytes(pBN)) != QEB_RESULT_OK) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  BN_bn2bin(pBN, bytes.data());
  return trace.leave(setAttribute(*hObj, type, bytes, trace));
}

qebResult_t palCryptoBIGNUMFromTemplateLoad(palCryptoAttributeType_t type, const palCryptoObject_t* hObj, BIGNUM* pBN) {
  Trace trace{kSystemGeneral};
  assertNumberArguments(hObj, pBN);
  palCryptoAttribute_t* attribute = nullptr;
  if (template_attribute_find(hObj->templates, type, &attribute) == 0) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Bad Key param.\n");
  }
  // Reads the bytes as a big-endian number into the caller's existing BIGNUM.
  const bool loaded = BN_bin2bn(attribute->pValue, static_cast<int>(attribute->length), pBN) != nullptr;
  return trace.leave(loaded ? QEB_RESULT_OK : QEB_RESULT_SYS_ERROR);
}

// Reverses in place, so 01 02 03 becomes 03 02 01 and a second call restores it.
void convert_endianess(uint8_t* buffer, uint32_t length) {
  if (buffer != nullptr) std::reverse(buffer, buffer + length);
}

namespace pal {

qebResult_t makeObject(palCryptoObjectKind_t kind, CryptoObject& object, Log& log) {
  object.reset(make<palCryptoObject_t>().release());
  if (object) *object = {kind, make<palCryptoTemplate_t>().release()};
  // One test covers both allocations: a missing object and an object without a template are both
  // reported as out of memory.
  return isUsable(object.get()) ? QEB_RESULT_OK : log.outOfMemory(QEB_RESULT_GEN_INVALID);
}

qebResult_t setAttribute(palCryptoObject_t& object, palCryptoAttributeType_t type, Bytes value, const Log& log,
                         const char* notBuilt, const char* notAdded) {
  const auto reported = [&](qebResult_t result, const char* warning) {
    if (result != QEB_RESULT_OK && warning != nullptr) log.warn(warning);
    return result;
  };
  Attribute attribute;
  QEB_CHECK(reported(build_attribute(type, value.data(), value.size(), attribute.out()), notBuilt));
  // The attribute keeps its local owner until the template has accepted it, so a failed update
  // frees it.
  QEB_CHECK(reported(template_update_attribute(object.templates, attribute.get()), notAdded));
  static_cast<void>(attribute.release());
  return QEB_RESULT_OK;
}

// The result points into the attribute's own block and is valid until that attribute is replaced
// or the object destroyed. An attribute of length 0 looks the same as a missing one.
Bytes attributeValue(const palCryptoObject_t& object, palCryptoAttributeType_t type) {
  palCryptoAttribute_t* attribute = nullptr;
  if (template_attribute_find(object.templates, type, &attribute) == 0) return {};
  return {attribute->pValue, attribute->length};
}

}  // namespace pal
