// The host partition: what pairing produced and every session needs. It is one image of hashed entries, stored in
// the sensor's flash or, for a flash-less sensor, in the settings under its serial number.
#pragma once

#include <cstdint>
#include <optional>

#include "pal/os/palBytes.h"
#include "scs/scsSensor.h"

enum scsHostPartEntryId_t : uint16_t {
  SCS_HOST_PART_MARKER = 0,
  SCS_HOST_PART_SENSOR_RSA_MODULUS = 1,
  SCS_HOST_PART_SENSOR_RSA_SIGNATURE = 2,
  SCS_HOST_PART_HOST_CERT = 3,
  SCS_HOST_PART_HOST_PRIVATE_KEY = 4,  // wrapped
  SCS_HOST_PART_ECC_DOMAIN = 5,
  SCS_HOST_PART_SENSOR_ECC_CERT = 6,
  SCS_HOST_PART_PSK = 7,       // wrapped
  SCS_HOST_PART_END = 0xFFFF,  // erased flash
};

// Entries {u16 id, u16 length, SHA-256 of the data, data} back to back, then 0xFF to the end.
struct scsHostPartImage_t {
  uint32_t usedLength;  // where the next entry goes
  uint32_t partitionSize;
  uint8_t* pImage;  // null when no image is held
};

// Makes the device's storage context, if it has none; on a sensor with flash, only when the flash answers.
JOX_API qebResult_t scsSensorStorageOpen(scsSensor_t* hSensor);

// Frees the context with its image. What was not synced is lost.
JOX_API qebResult_t scsSensorStorageClose(scsSensor_t* hSensor);

// Starts a new image that holds only the marker entry.
JOX_API qebResult_t scsSensorHostPartitionCreate(scsSensor_t* hSensor, uint32_t size, uint8_t marker);

// Loads and validates the stored image; 204 when none is stored or it is damaged. A read that fails or that the
// firmware refuses keeps its own result: it tells nothing about the keys.
JOX_API qebResult_t scsSensorHostPartitionOpen(scsSensor_t* hSensor);

// 1 when an image is held, else 0.
JOX_API uint32_t scsSensorHostPartitionIsOpened(scsSensor_t* hSensor);

// Appends an entry, under the GSK when `wrap` is 1.
JOX_API qebResult_t scsSensorHostPartitionEntryAdd(scsSensor_t* hSensor, uint16_t id, uint16_t length,
                                                   const uint8_t* pData, uint32_t wrap);

// Finds the first entry with the id. The data point into the image; with `unwrap` 1 they are a new buffer instead,
// which the caller wipes and frees, and an entry that this host's keys do not open gives 204.
JOX_API qebResult_t scsSensorHostPartitionEntryGet(scsSensor_t* hSensor, uint16_t id, uint16_t* pLength,
                                                   uint8_t** ppData, uint32_t unwrap);

// Stores the held image.
JOX_API qebResult_t scsSensorHostPartitionSync(scsSensor_t* hSensor);

// Points the blob at the held image.
JOX_API qebResult_t scsSensorHostPartitionPtrGet(scsSensor_t* hSensor, qebBlobData_s* pImage);

// Replaces the held image with a copy of a valid one.
JOX_API qebResult_t scsSensorHostPartitionSet(scsSensor_t* hSensor, const qebBlobData_s* pImage);

// Appends an entry to a bare image.
JOX_API qebResult_t RawPartitionEntryAddImpl(scsHostPartImage_t* pPartition, uint16_t id, uint16_t length,
                                             const uint8_t* pData);

// Checks the bounds and hash of every entry. `pUsed`, which may be null, receives the bytes they take.
JOX_API qebResult_t RawPartitionValidate(uint32_t size, const uint8_t* pImage, uint32_t* pUsed);

// The image that the settings keep for a flash-less sensor: whether there is one (1 or 0), and its removal.
JOX_API uint32_t scsIsRawPartitionExistInPersistentStorage(scsSensor_t* hSensor);
JOX_API qebResult_t scsDeleteRawPartitionFromPersistentStorage(scsSensor_t* hSensor);

namespace scs {

// What a failure to load the stored keys amounts to: 204 if it shows them to be missing, damaged or not vouched for,
// else the failure itself. The service answers 204 by giving up the ownership, and a sensor that was paired in the
// factory cannot be paired again, so trouble with the link, the memory or a file must never look like it.
qebResult_t verdictOnKeys(qebResult_t result);

// Whether the settings are known to hold no image for this sensor. Settings that cannot be read may well hold one.
bool settingsLackHostPartition(scsSensor_t* hSensor);

// Copies a plain entry, which must be exactly as long as `out`.
qebResult_t readHostEntry(scsSensor_t* hSensor, scsHostPartEntryId_t id, pal::MutableBytes out);

// Unwraps one of the two secret entries.
qebResult_t readHostSecret(scsSensor_t* hSensor, scsHostPartEntryId_t id, pal::SecretBuffer& secret);

// Appends an entry, wrapped if it is a secret one. Failures are logged.
qebResult_t addHostEntry(scsSensor_t* hSensor, scsHostPartEntryId_t id, pal::Bytes data);

// A flash-less sensor that takes a new owner answers with what the host then needs, and an answer that is lost leaves
// it owned by keys that no file holds, while the settings still hold the pairing before. So the take-over is noted
// in the settings before it is sent, and forgotten once the new pairing is kept there or has been given up: a sensor
// that refuses the kept pairing while the note stands refuses it for the host's own take-over, not for another owner.
// The note holds no key. takeOverNoted gives nothing where the settings cannot be read.
qebResult_t noteTakeOver(scsSensor_t* hSensor);
std::optional<bool> takeOverNoted(scsSensor_t* hSensor);
qebResult_t forgetTakeOver(scsSensor_t* hSensor);

}  // namespace scs
