// A sensor that has been paired anew since this phone paired it, as another phone would pair it, while the phone kept
// its first pairing: it refuses every handshake under the kept keys.
#pragma once

#include <cstdio>
#include <string>

#include "pal/os/palSettings.h"
#include "scs/security/scsHostPart.h"
#include "securityTest.h"

namespace test {

struct PairedElsewhere : SecurityTest {
  // Leaves the next start-up to read the stored keys and run a full handshake, as after a power cycle.
  void forgetSession() {
    EXPECT_OK(restartSensor());
    EXPECT_OK(scsTLSSessionClose(device(), 0));
    EXPECT_OK(scsSensorStorageClose(sensor()));
  }

  // Pairs the sensor, pairs it again, and gives the phone back the first pairing. Not for the models that keep the
  // pairing that they got in the factory.
  void handToAnotherOwner(const sim::Model& model) {
    ASSERT_OK(bringUp(model));
    const ByteVector ours = keptPairing(model.flash);
    ASSERT_FALSE(ours.empty());
    ASSERT_OK(unpair());
    ASSERT_OK(restartSensor());
    ASSERT_EQ(initialize(), QEB_RESULT_OK);
    ASSERT_OK(pair());
    ASSERT_OK(restartSensor());
    ASSERT_OK(initialize());
    ASSERT_TRUE(inSession()) << "paired anew";
    keepPairing(model.flash, ours);
    forgetSession();
    ASSERT_EQ(initialize(), QEB_RESULT_SENSOR_PAIRING_REFUSED) << "the sensor took the first pairing";
  }

 private:
  // The settings' value that holds the pairing of a sensor without flash.
  std::string hostPartKey() const {
    const uint8_t* s = device()->pFwVersion->serialNumber;
    char key[256];
    std::snprintf(key, sizeof(key), "%s\\%02X%02X%02X%02X%02X%02X", pal::kKeySecurity, s[0], s[1], s[2], s[3], s[4],
                  s[5]);
    return key;
  }

  ByteVector keptPairing(bool flash) const {
    if (flash) return sim::partition(1);
    uint32_t size = 0;
    const uint8_t none = 0;
    EXPECT_OK(palGetPersistentDataBinaryValue(hostPartKey().c_str(), "hostPart", &none, 0, nullptr, &size));
    ByteVector image(size);
    EXPECT_OK(palGetPersistentDataBinaryValue(hostPartKey().c_str(), "hostPart", &none, 0, image.data(), &size));
    return image;
  }

  void keepPairing(bool flash, const ByteVector& image) const {
    if (flash) return sim::setPartition(1, image);
    EXPECT_OK(palSetPersistentDataBinaryValue(hostPartKey().c_str(), "hostPart", image.data(), image.size()));
  }
};

}  // namespace test
