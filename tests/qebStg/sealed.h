// Enrollment data as the core packs them for a row: a template's bytes and the digest of the row's ids in a tag-value
// container, sealed under the device's keys. The recovery of a damaged file carries no other.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pal/crypto/palSecureWrap.h"
#include "pal/os/palTagVal.h"
#include "qebStg/boundIds.h"

namespace test {

inline std::string sealedFor(const std::string& plain, const std::string& subId, const std::string& userId,
                             const std::string& templateId) {
  const auto bytes = [](const std::string& text) {
    return pal::Bytes{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  };
  pal::Secret<PAL_SHA256_SIZE> bound;
  EXPECT_EQ(qebStg::boundDataOf({bytes(subId), bytes(userId), bytes(templateId)}, bound), QEB_RESULT_OK);
  pal::TagValContainer container;
  EXPECT_EQ(palTagValContainerInit(container.out()), QEB_RESULT_OK);
  EXPECT_EQ(palTagValSetByteDataPropertyByRef(container.get(), qebStg::kTemplateTag, plain.size(),
                                              reinterpret_cast<const uint8_t*>(plain.data())),
            QEB_RESULT_OK);
  EXPECT_EQ(palTagValSetByteDataPropertyByRef(container.get(), qebStg::kBoundIdsTag, bound.size(), bound.data()),
            QEB_RESULT_OK);
  uint32_t size = 0;
  EXPECT_EQ(palTagValGetContainerDataAsBlob(container.get(), &size, nullptr), QEB_RESULT_OK);
  std::string packed((sizeof size + size + 15) / 16 * 16, '\0');
  pal::ByteWriter out{{reinterpret_cast<uint8_t*>(packed.data()), packed.size()}};
  uint8_t* items = out.u32(size).reserve(size).data();
  EXPECT_EQ(palTagValGetContainerDataAsBlob(container.get(), &size, items), QEB_RESULT_OK);
  qebBlobData_s in{static_cast<uint32_t>(packed.size()), reinterpret_cast<uint8_t*>(packed.data())};
  std::string sealed(pal::wrappedSize(in.length), '\0');
  qebBlobData_s wrapped{static_cast<uint32_t>(sealed.size()), reinterpret_cast<uint8_t*>(sealed.data())};
  EXPECT_EQ(palSecureWrap(&in, &wrapped, nullptr, nullptr, 0), QEB_RESULT_OK);
  sealed.resize(wrapped.length);
  return sealed;
}

}  // namespace test
