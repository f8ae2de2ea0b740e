// A device record with no sensor behind it, and a command to append parameters to.
#pragma once

#include "pal/os/palSettings.h"
#include "scs/calibration/scsCalValues.h"
#include "scs/config/scsGetPrintParams.h"
#include "scs/config/scsPrintConfig.h"
#include "scs/device/scsSubsystem.h"
#include "scs/protocol/scsGetPrint.h"
#include "tests/support/hostTest.h"

namespace test {

inline ByteVector operator+(ByteVector left, const ByteVector& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

inline ByteVector record(uint8_t id, const ByteVector& data) {
  return ByteVector{id, 0, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)} + data;
}

inline ByteVector ramp(size_t count, uint8_t first = 0) {
  ByteVector values(count);
  for (uint8_t& value : values) value = first++;
  return values;
}

class ConfigTest : public HostTest {
 protected:
  ConfigTest() {
    EXPECT_OK(scsInit(&sensor_.pSubsystem, 0));
    device_.pSubsystem = sensor_.pSubsystem;
    device_.refCount = 1;
    device_.productFamily = SCS_PRODUCT_FAMILY_PELLORY;
    device_.pFwVersion = pal::make<scsFwVersion_t>();
    device_.bitDepth = 8;
  }
  ~ConfigTest() override {
    scsSensorFreeGetFingerprintParams(&command_);
    scsPelloryFreePrintConfig(&device_.pDefaultPrintConfig);
    scs::destroyCalParams(device_.calParams);
    scsFreeBaseLineInfo(&device_.baselineInfo);
    pal::deallocate(device_.configReply.pData);
    device_.pFwVersion.reset();
    scsUnInit(sensor_.pSubsystem);
  }

  void become(uint32_t flexId, char productType, uint8_t minor, uint8_t major = 6) {
    device_.flexId = flexId;
    *device_.pFwVersion = {.buildNumber = 100, .major = major, .minor = minor, .productType = uint8_t(productType)};
  }

  scsCalParams_t& block() {
    if (device_.calParams == nullptr) device_.calParams = pal::make<scsCalParams_t>().release();
    return *device_.calParams;
  }

  static pal::Buffer<> copyOf(const ByteVector& bytes) {
    pal::Buffer<> copy;
    EXPECT_OK(copy.assign(bytes));
    return copy;
  }

  static void set(const char* key, const char* name, uint32_t value) {
    EXPECT_OK(palSetPersistentDataLongValue(key, name, value));
  }

  // The bytes appended since the last call.
  ByteVector appended() {
    ByteVector bytes;
    for (const scsGetPrintParam_t* entry = command_.params.first; entry != nullptr; entry = entry->next) {
      bytes.insert(bytes.end(), entry->pData, entry->pData + entry->length);
    }
    scsSensorFreeGetFingerprintParams(&command_);
    return bytes;
  }

  scsSensorDevice_t device_{};
  scsSensor_t sensor_{.pSensorDevice = &device_};
  scsGetPrintCmd_t command_{};
};

}  // namespace test
