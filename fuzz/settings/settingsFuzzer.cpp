// The settings, override and key files, wrapped blobs, and the calibration-results container in two forms.
// Every reader gets the same bytes.
#include <numeric>

#include "fuzz/support/target.h"
#include "pal/crypto/palSecureContext.h"
#include "pal/crypto/palSecureWrap.h"
#include "pal/crypto/primitives.h"
#include "pal/os/palSettings.h"
#include "scs/calibration/calResults.h"
#include "scs/scsSensor.h"

namespace fuzz {
namespace {

using CalResults = pal::Handle<calResults_t*, calResultsContainerUnInit>;

void useSettings() {
  constexpr uint8_t kDefault[] = "default";
  pal::Setting{pal::kKeySensor, "number", 0}.read();
  for (const uint32_t room : {0, 4, 64}) {
    ByteVector value(room);
    uint32_t size = room;
    palGetPersistentDataStringValue(pal::kKeyRoot, "text", "", 1, reinterpret_cast<char*>(value.data()), &size);
    size = room;
    palGetPersistentDataBinaryValue(pal::kKeySecurity, "bytes", kDefault, sizeof kDefault, value.data(), &size);
  }
  palRemovePersistentDataValue(pal::kKeyRoot, "text");
  palSetPersistentDataBinaryValue(pal::kKeySecurity, "bytes", kDefault, sizeof kDefault);
}

void useOverrides() {
  ByteVector values(SCS_OVERRIDE_RECEIVERS);
  ByteVector receivers(SCS_OVERRIDE_RECEIVERS);
  std::iota(receivers.begin(), receivers.end(), 1);
  scsPelloryReadOverrideBlobValues("hpadder", values.data(), receivers.data());
}

// With the right MAC, so that the lengths and the padding behind it are reached.
void useWrapped(pal::Bytes input) {
  const ByteVector key(PAL_SECURE_KEY_SIZE, 1);
  pal::Sha256Digest mac{};
  ASSERT_OK(pal::hmacSha256(key, {input}, mac));
  ByteVector wrapped(input.size() + mac.size());
  pal::ByteWriter{wrapped}.bytes(input).bytes(mac);

  const auto open = [&](auto function, const qebBlobData_s* cipherKey) {
    ByteVector plain(wrapped.size());
    qebBlobData_s out = pal::blobOf(plain);
    if (function(In{wrapped}, &out, cipherKey, In{key}, 0) == QEB_RESULT_OK) readAll(out.pData, out.length);
  };
  open(palSecureUnwrap, In{key});
  open(palSecureUnwrap, nullptr);  // the key from the key file
  open(palSecureUnwrapEx, In{key});
  open(palSecureUnwrapEx, nullptr);
}

void useCalResults(auto load) {
  const calResultsConfig_t config{};
  CalResults results;
  ASSERT_OK(calResultsContainerInit(SCS_PRODUCT_FAMILY_PELLORY, &config, nullptr, results.out()));
  load(results.get());

  for (const auto get : {calResultsGetAsBlob, calResultsGetCompactResults}) {
    uint32_t length = 0;
    get(results.get(), &length, nullptr);
    get(results.get(), &length, ByteVector(length).data());
  }
  uint16_t word = 0;
  calResultsGetCalibrationDataBlob(results.get(), &word, nullptr);
  calResultsGetCalibrationDataBlob(results.get(), &word, ByteVector(word).data());
  calResultsOldFormat_t old{};
  calResultsGetResultsInOldFormat(results.get(), &old);
  pal::deallocate(old.pResults);

  constexpr uint32_t kBlockIds = 6;
  for (uint32_t block = 0; block < kBlockIds; ++block) {
    uint8_t byte = 0;
    uint32_t flag = 0;
    calResultsGetWord(results.get(), block, CAL_SET_CHOSEN, CAL_WORD_ALGORITHM, &word);
    calResultsGetFlag(results.get(), block, CAL_FLAG_SPLIT_IMAGE_USED, &flag);
    calResultsGetByte(results.get(), block, CAL_SET_OVERRIDDEN, CAL_BYTE_GAIN_TABLE_INDEX_SEC, &byte);
    calResultsGetByte(results.get(), block, CAL_SET_OVERRIDDEN, CAL_BYTE_PGA_GAIN_SEC, &byte);
  }
}

}  // namespace

void run(pal::Bytes input) {
  const Outside<test::HostTest> phone;
  useCalResults([&](calResults_t* results) { calResultsSetFromBlob(results, input.size(), input.data()); });
  useCalResults([&](calResults_t* results) { calResultsSetFromCompactResults(results, input.size(), input.data()); });

  for (const std::string name : {"QuillmarPersistentData", "Overrides.txt", "qlmfpssc"}) {
    test::writeFile("/data/quillmar/" + name, textOf(input));
  }
  useSettings();
  useOverrides();
  useWrapped(input);
}

}  // namespace fuzz
