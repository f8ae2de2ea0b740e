#include "scs/security/scsHostPart.h"

#include <algorithm>
#include <array>
#include <optional>

#include "pal/crypto/primitives.h"
#include "pal/os/palFile.h"
#include "pal/os/palSettings.h"
#include "scs/device/scsDeviceValues.h"
#include "scs/device/scsFlash.h"
#include "scs/device/scsIdentity.h"
#include "scs/protocol/scsStorageCommands.h"
#include "scs/security/scsSharedSecret.h"

using namespace scs;

struct scsHostStorage_t {
  pal::Buffer<> image;  // empty when none is held
  uint32_t usedLength;
};

namespace {

constexpr uint8_t kErased = 0xFF;
constexpr uint32_t kEntryHeaderSize = 4 + PAL_SHA256_SIZE;
constexpr char kSettingName[] = "hostPart";
// Beside the image: a take-over of the host's own that was sent while the image held the pairing before it, with the
// id of the phone's run in which it was sent. The first kind of note held the mark alone.
constexpr char kTakeOverName[] = "takeOver";
constexpr uint8_t kTakeOverMark = 2;
// The kernel names each run of the phone anew. A sensor leaves the phone, and is paired by another, only while this one
// is switched off: so only a take-over sent in this run can explain the sensor's refusal of the kept pairing.
constexpr char kBootIdPath[] = "/proc/sys/kernel/random/boot_id";
constexpr uint32_t kBootIdSize = 36;  // a UUID as text
using BootId = std::array<uint8_t, kBootIdSize>;
constexpr uint32_t kTakeOverNoteSize = 1 + kBootIdSize;

// The partition is read with one command, and no reply is longer than this.
constexpr uint32_t kMaxFlashImageSize = 0xFFFF;

struct scsHostPartEntry_t {
  uint16_t id;
  pal::Bytes hash;
  pal::Bytes data;
};

// Whether the entries end here: with the image, or at erased flash, of which a single byte may be left.
bool atEnd(pal::ByteReader in) {
  if (in.remaining() == 1) return in.u8() == kErased;
  return in.remaining() == 0 || in.u16() == SCS_HOST_PART_END;
}

scsHostPartEntry_t takeEntry(pal::ByteReader& in) {
  const uint16_t id = in.u16();
  const uint16_t length = in.u16();
  return {.id = id, .hash = in.bytes(PAL_SHA256_SIZE), .data = in.bytes(length)};
}

// The storage context, if it holds an image.
scsHostStorage_t* openedStorage(scsSensor_t* hSensor) {
  scsHostStorage_t* storage = scsGetStorageInfo(hSensor);
  return storage != nullptr && storage->image ? storage : nullptr;
}

// Start-up makes the context, but not for a sensor in its boot loader, and a failed pairing closes it.
qebResult_t ensureStorage(scsSensor_t* hSensor, scsHostStorage_t*& storage) {
  if (scsGetStorageInfo(hSensor) == nullptr) QEB_CHECK(scsSensorStorageOpen(hSensor));
  storage = scsGetStorageInfo(hSensor);
  return QEB_RESULT_OK;
}

qebResult_t allocateErased(pal::Log& log, pal::Buffer<>& image, uint32_t size) {
  if (image.allocate(size) != QEB_RESULT_OK) return log.outOfMemory();
  std::ranges::fill(image, kErased);
  return QEB_RESULT_OK;
}

qebResult_t append(scsHostStorage_t& storage, uint16_t id, pal::Bytes data) {
  if (data.size() > UINT16_MAX) return QEB_RESULT_SENSOR_PARTITION_FULL;
  scsHostPartImage_t partition{storage.usedLength, storage.image.size(), storage.image.data()};
  QEB_CHECK(RawPartitionEntryAddImpl(&partition, id, static_cast<uint16_t>(data.size()), data.data()));
  storage.usedLength = partition.usedLength;
  return QEB_RESULT_OK;
}

qebResult_t holdIfValid(pal::Log& log, scsHostStorage_t& storage, pal::Buffer<> image) {
  uint32_t used = 0;
  QEB_TRY_OR(log, warn, RawPartitionValidate(image.size(), image.data(), &used),
             "Host partition validation failed (%s)\n");
  storage = {std::move(image), used};
  return QEB_RESULT_OK;
}

// The place in the settings where a flash-less sensor's image is kept, or another of its values.
class SettingsCopy {
 public:
  explicit SettingsCopy(const char* name = kSettingName) : name_{name} {}

  qebResult_t locate(pal::Log& log, scsSensor_t* hSensor) {
    scsFwVersion_t version{};
    QEB_TRY_OR(log, warn, scsSensorGetFwVersion(hSensor, &version),
               "scsSensorGetFwVersion failed with return value %s\n");
    const uint8_t* serial = version.serialNumber;
    palSprintf(key_, sizeof(key_), "%s\\%02X%02X%02X%02X%02X%02X", pal::kKeySecurity, serial[0], serial[1], serial[2],
               serial[3], serial[4], serial[5]);
    return QEB_RESULT_OK;
  }

  // Without a buffer this only tells the size, which is 0 when nothing is stored.
  qebResult_t read(pal::Log& log, uint8_t* buffer, uint32_t& size) const {
    const uint8_t noDefault = 0;
    QEB_TRY_OR(log, warn, palGetPersistentDataBinaryValue(key_, name_, &noDefault, 0, buffer, &size),
               "palGetPersistentDataBinaryValue failed with return value %s\n");
    return QEB_RESULT_OK;
  }

  qebResult_t write(pal::Bytes image) const {
    return palSetPersistentDataBinaryValue(key_, name_, image.data(), image.size());
  }
  qebResult_t remove() const { return palRemovePersistentDataValue(key_, name_); }

 private:
  const char* name_;
  char key_[PAL_MAX_PATH] = {};
};

// Nothing where it cannot be read.
std::optional<BootId> thisBoot(pal::Log& log) {
  const pal::File file{palFileOpen(kBootIdPath, "r")};
  BootId id{};
  if (!file || palFileRead(id.data(), 1, kBootIdSize, file.get()) != kBootIdSize) {
    log.warn("The id of the phone's run cannot be read from %s\n", kBootIdPath);
    return std::nullopt;
  }
  return id;
}

// Nothing when the settings cannot be read.
std::optional<uint32_t> sizeInSettings(pal::Log& log, scsSensor_t* hSensor, const char* name = kSettingName) {
  SettingsCopy copy{name};
  uint32_t size = 0;
  if (copy.locate(log, hSensor) != QEB_RESULT_OK || copy.read(log, nullptr, size) != QEB_RESULT_OK) return {};
  return size;
}

qebResult_t removeFromSettings(pal::Log& log, scsSensor_t* hSensor, const char* name) {
  SettingsCopy copy{name};
  QEB_CHECK(copy.locate(log, hSensor));
  // Without a settings file there is nothing to remove.
  if (const qebResult_t result = copy.remove(); result != QEB_RESULT_SYS_FILE_OPEN_FAILED) {
    QEB_TRY_OR(log, warn, result, "palRemovePersistentDataValue failed with status: %s\n");
  }
  return QEB_RESULT_OK;
}

qebResult_t loadFromSettings(pal::Log& log, scsSensor_t* hSensor, pal::Buffer<>& image) {
  SettingsCopy copy;
  QEB_CHECK(copy.locate(log, hSensor));
  uint32_t size = 0;
  QEB_CHECK(copy.read(log, nullptr, size));
  if (size == 0) return QEB_RESULT_SENSOR_NO_SECURE_SESSION;
  QEB_CHECK(allocateErased(log, image, size));
  return copy.read(log, image.data(), size);
}

// The flash's table and the partition come in clear: a read that the firmware refuses, or that fails, is one that
// could not look, and its result is not a verdict on the keys. Only a table that lacks the partition is.
qebResult_t loadFromFlash(pal::Log& log, scsSensor_t* hSensor, pal::Buffer<>& image) {
  scsStorageInfo_t flash{};
  QEB_CHECK(scsSensorStorageInfoGet(hSensor, &flash));
  const auto partitions = pal::Buffer<scsStoragePartEntry_t>::adopt(flash.pPartitions, flash.partitionCount);
  const auto* host = std::ranges::find(partitions, SCS_PARTITION_HOST, &scsStoragePartEntry_t::id);
  if (host == partitions.end() || host->size == 0) return QEB_RESULT_SENSOR_NO_SECURE_SESSION;
  if (host->size > kMaxFlashImageSize) return QEB_RESULT_SENSOR_MALFUNCTION;

  QEB_CHECK(allocateErased(log, image, host->size));
  uint32_t count = 0;
  QEB_TRY_OR(log, warn,
             scsSensorStoragePartRead(hSensor, SCS_PARTITION_HOST, SCS_PARTITION_ACCESS_FLAG, 0, image.size(), &count,
                                      image.data()),
             "scsSensorStoragePartRead failed with return value: %s\n");
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t RawPartitionEntryAddImpl(scsHostPartImage_t* pPartition, uint16_t id, uint16_t length,
                                     const uint8_t* pData) {
  pal::Trace trace{kSystemSecurity};
  if (pPartition == nullptr || pPartition->pImage == nullptr || (pData == nullptr && length != 0)) {
    return trace.warn(QEB_RESULT_GEN_INVALID, "Invalid param\n");
  }
  pal::ByteWriter out{{pPartition->pImage, pPartition->partitionSize}};
  out.seek(pPartition->usedLength);
  if (out.remaining() < kEntryHeaderSize + length) {
    return trace.warn(QEB_RESULT_SENSOR_PARTITION_FULL, "host partition is full.\n");
  }

  const pal::Bytes data{pData, length};
  pal::Sha256Digest hash{};
  QEB_TRY_OR(trace, warn, pal::sha256(data, hash), "palCryptoDigest failed with return value %s\n");
  pPartition->usedLength = out.u16(id).u16(length).bytes(hash).bytes(data).position();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t RawPartitionValidate(uint32_t size, const uint8_t* pImage, uint32_t* pUsed) {
  pal::Trace trace{kSystemSecurity};
  if (pImage == nullptr) return trace.warn(QEB_RESULT_GEN_INVALID, "Invalid param\n");
  pal::ByteReader in{{pImage, size}};
  while (!atEnd(in)) {
    const scsHostPartEntry_t entry = takeEntry(in);
    if (!in.ok()) return trace.warn(QEB_RESULT_GEN_UNEXPECTED_FORMAT, "Invalid length for %d id.\n", entry.id);
    pal::Sha256Digest hash{};
    QEB_TRY_OR(trace, warn, pal::sha256(entry.data, hash), "palCryptoDigest failed with return value %s\n");
    if (!std::ranges::equal(hash, entry.hash)) {
      return trace.warn(QEB_RESULT_GEN_UNEXPECTED_FORMAT, "Hash mismatch for %d id\n", entry.id);
    }
  }
  if (pUsed != nullptr) *pUsed = in.position();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorStorageOpen(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemSecurity};
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  if (device->bFlashless == 0) {
    scsStorageMemoryInfo_t part{};
    QEB_TRY(trace, scsGetStorageMemoryInfo(hSensor, &part));
  }
  if (device->pHostStorage == nullptr) device->pHostStorage = pal::make<scsHostStorage_t>().release();
  return device->pHostStorage != nullptr ? trace.leave(QEB_RESULT_OK) : trace.outOfMemory();
}

qebResult_t scsSensorStorageClose(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemSecurity};
  const pal::Owned<scsHostStorage_t> storage{scsGetStorageInfo(hSensor)};
  return trace.leave(storage ? scsSetStorageInfo(hSensor, nullptr) : QEB_RESULT_OK);
}

qebResult_t scsSensorHostPartitionCreate(scsSensor_t* hSensor, uint32_t size, uint8_t marker) {
  pal::Trace trace{kSystemSecurity};
  scsHostStorage_t* storage = nullptr;
  QEB_TRY(trace, ensureStorage(hSensor, storage));
  *storage = {};

  scsHostStorage_t fresh{};
  QEB_TRY(trace, allocateErased(trace, fresh.image, size));
  QEB_TRY(trace, append(fresh, SCS_HOST_PART_MARKER, {&marker, 1}));
  *storage = std::move(fresh);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorHostPartitionOpen(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemSecurity};
  scsHostStorage_t* storage = nullptr;
  QEB_TRY(trace, ensureStorage(hSensor, storage));
  *storage = {};

  pal::Buffer<> image;
  const auto load = scsSensorIsFlashless(hSensor) == 1 ? loadFromSettings : loadFromFlash;
  QEB_TRY(trace, load(trace, hSensor, image));
  return trace.leave(verdictOnKeys(holdIfValid(trace, *storage, std::move(image))));
}

uint32_t scsSensorHostPartitionIsOpened(scsSensor_t* hSensor) { return openedStorage(hSensor) != nullptr ? 1 : 0; }

qebResult_t scsSensorHostPartitionEntryAdd(scsSensor_t* hSensor, uint16_t id, uint16_t length, const uint8_t* pData,
                                           uint32_t wrap) {
  pal::Trace trace{kSystemSecurity};
  scsHostStorage_t* const storage = openedStorage(hSensor);
  if (storage == nullptr) return trace.warn(QEB_RESULT_SENSOR_PARTITION_NOT_OPEN, "Host partition not opened.\n");
  if (pData == nullptr && (wrap == 1 || length != 0)) return trace.warn(QEB_RESULT_GEN_INVALID, "Invalid param\n");
  if (wrap != 1) return trace.leave(append(*storage, id, {pData, length}));

  qebBlobData_s wrapped{};
  QEB_TRY_OR(trace, warn, scsWrapWithGSK(length, pData, &wrapped.length, &wrapped.pData),
             "scsWrapWithGSK failed with return value %s\n");
  return trace.leave(append(*storage, id, pal::Buffer<>::adopt(wrapped.pData, wrapped.length)));
}

qebResult_t scsSensorHostPartitionEntryGet(scsSensor_t* hSensor, uint16_t id, uint16_t* pLength, uint8_t** ppData,
                                           uint32_t unwrap) {
  pal::Trace trace{kSystemSecurity};
  const scsHostStorage_t* storage = openedStorage(hSensor);
  if (storage == nullptr) return trace.warn(QEB_RESULT_SENSOR_PARTITION_NOT_OPEN, "Host partition not opened.\n");
  if (pLength == nullptr || ppData == nullptr) return trace.warn(QEB_RESULT_GEN_INVALID, "Invalid param\n");

  qebBlobData_s found{};
  for (pal::ByteReader in{storage->image}; found.pData == nullptr && !atEnd(in);) {
    if (const scsHostPartEntry_t entry = takeEntry(in); entry.id == id) found = pal::blobOf(entry.data);
  }
  if (found.pData == nullptr) trace.warn("Entry (%d) not found.\n", id);

  if (unwrap == 1) {
    if (found.pData == nullptr) return trace.warn(QEB_RESULT_GEN_INVALID, "Invalid param\n");
    if (const qebResult_t result = scsUnwrapWithGSK(found.length, found.pData, &found.length, &found.pData);
        result != QEB_RESULT_OK) {
      trace.warn("scsUnwrapWithGSK failed with return value %s\n", DbgQebResult(result));
      if (verdictOnKeys(result) != QEB_RESULT_SENSOR_NO_SECURE_SESSION) return trace.leave(result);
      return trace.warn(QEB_RESULT_SENSOR_NO_SECURE_SESSION, "Need to reset the sensor's ownership\n");
    }
  }
  *pLength = static_cast<uint16_t>(found.length);
  *ppData = found.pData;
  return trace.leave(found.pData != nullptr ? QEB_RESULT_OK : QEB_RESULT_GEN_BAD_PARAM);
}

// The list names what counts, because the cryptography reports a lack of memory as 110, 119 or 601.
qebResult_t scs::verdictOnKeys(qebResult_t result) {
  switch (result) {
    case QEB_RESULT_GEN_OBJECT_DOESNT_EXIST:  // the firmware has no such partition,
    case QEB_RESULT_GEN_INVALID_VALUE:        // or denies it to this host
    case QEB_RESULT_SENSOR_PARTITION_NOT_OPEN:
    case QEB_RESULT_GEN_BAD_PARAM:  // no such entry, or no key to vouch for the certificate
    case QEB_RESULT_GEN_UNEXPECTED_FORMAT:
    case QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED:
    case QEB_RESULT_GEN_NOT_IMPLEMENTED:  // a kind of ownership that this generation does not have
      return QEB_RESULT_SENSOR_NO_SECURE_SESSION;
    default: return result;
  }
}

qebResult_t scs::readHostEntry(scsSensor_t* hSensor, scsHostPartEntryId_t id, pal::MutableBytes out) {
  uint16_t length = 0;
  uint8_t* data = nullptr;
  QEB_CHECK(scsSensorHostPartitionEntryGet(hSensor, id, &length, &data, 0));
  if (length != out.size()) return QEB_RESULT_GEN_UNEXPECTED_FORMAT;
  pal::copyBytes(out, {data, length});
  return QEB_RESULT_OK;
}

qebResult_t scs::readHostSecret(scsSensor_t* hSensor, scsHostPartEntryId_t id, pal::SecretBuffer& secret) {
  uint16_t length = 0;
  uint8_t* data = nullptr;
  // Only the plain look-up has a result of its own for a missing entry.
  QEB_CHECK(scsSensorHostPartitionEntryGet(hSensor, id, &length, &data, 0));
  QEB_CHECK(scsSensorHostPartitionEntryGet(hSensor, id, &length, &data, 1));
  secret = pal::SecretBuffer::adopt(data, length);
  return QEB_RESULT_OK;
}

qebResult_t scs::addHostEntry(scsSensor_t* hSensor, scsHostPartEntryId_t id, pal::Bytes data) {
  pal::Log log{kSystemSecurity};
  if (data.size() > UINT16_MAX) return QEB_RESULT_SENSOR_PARTITION_FULL;
  const bool secret = id == SCS_HOST_PART_HOST_PRIVATE_KEY || id == SCS_HOST_PART_PSK;
  QEB_TRY_OR(log, warn,
             scsSensorHostPartitionEntryAdd(hSensor, id, static_cast<uint16_t>(data.size()), data.data(), secret),
             "scsSensorHostPartitionEntryAdd failed with return value %s\n");
  return QEB_RESULT_OK;
}

qebResult_t scsSensorHostPartitionPtrGet(scsSensor_t* hSensor, qebBlobData_s* pImage) {
  pal::Trace trace{kSystemSecurity};
  if (pImage == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer!\n");
  const scsHostStorage_t* storage = openedStorage(hSensor);
  if (storage == nullptr) return trace.warn(QEB_RESULT_SENSOR_PARTITION_NOT_OPEN, "Raw partition doesn't exist.\n");
  *pImage = storage->image.blob();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorHostPartitionSet(scsSensor_t* hSensor, const qebBlobData_s* pImage) {
  pal::Trace trace{kSystemSecurity};
  if (pImage == nullptr || pal::bytesOf(*pImage).empty())
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer!\n");
  scsHostStorage_t* const storage = scsGetStorageInfo(hSensor);
  if (storage == nullptr) return trace.warn(QEB_RESULT_SENSOR_PARTITION_NOT_OPEN, "Raw partition doesn't exist.\n");

  pal::Buffer<> image;
  if (image.assign(pal::bytesOf(*pImage)) != QEB_RESULT_OK) return trace.outOfMemory();
  return trace.leave(holdIfValid(trace, *storage, std::move(image)));
}

qebResult_t scsSensorHostPartitionSync(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemSecurity};
  qebBlobData_s image{};
  QEB_TRY(trace, scsSensorHostPartitionPtrGet(hSensor, &image));

  if (scsSensorIsFlashless(hSensor) == 1) {
    SettingsCopy copy;
    QEB_TRY(trace, copy.locate(trace, hSensor));
    // An unwritable settings file (603) fails the sync too: the sensor is owned by then, and its keys would be lost.
    QEB_TRY_OR(trace, warn, copy.write(pal::bytesOf(image)),
               "palSetPersistentDataBinaryValue failed with return value %s\n");
  } else {
    uint32_t replyWord = 0;
    QEB_TRY_OR(trace, warn,
               scsStoragePartitionWrite(hSensor, SCS_PARTITION_HOST, SCS_PARTITION_ACCESS_FLAG, 0, image.length,
                                        image.pData, &replyWord),
               "scsSensorStoragePartWrite failed with return value %s\n");
  }
  return trace.leave(QEB_RESULT_OK);
}

uint32_t scsIsRawPartitionExistInPersistentStorage(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemSecurity};
  return trace.leave(sizeInSettings(trace, hSensor).value_or(0) != 0 ? 1U : 0U);
}

bool scs::settingsLackHostPartition(scsSensor_t* hSensor) {
  pal::Log log{kSystemSecurity};
  return sizeInSettings(log, hSensor) == 0U;
}

qebResult_t scsDeleteRawPartitionFromPersistentStorage(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemSecurity};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  QEB_TRY(trace, removeFromSettings(trace, hSensor, kSettingName));
  // With the pairing given up, a take-over that went before it explains no refusal.
  return trace.leave(removeFromSettings(trace, hSensor, kTakeOverName));
}

qebResult_t scs::noteTakeOver(scsSensor_t* hSensor) {
  pal::Log log{kSystemSecurity};
  SettingsCopy copy{kTakeOverName};
  QEB_CHECK(copy.locate(log, hSensor));
  const std::optional<BootId> boot = thisBoot(log);
  if (!boot) {
    // A note that no run can be told by would explain nothing, so none is made.
    return log.warn(QEB_RESULT_OK, "The take-over is sent unnoted: a lost answer will read as another owner's keys\n");
  }
  std::array<uint8_t, kTakeOverNoteSize> note{kTakeOverMark};
  std::ranges::copy(*boot, note.begin() + 1);
  QEB_TRY_OR(log, warn, copy.write(note), "The take-over could not be noted (%s), so it is not sent\n");
  return QEB_RESULT_OK;
}

std::optional<bool> scs::takeOverNoted(scsSensor_t* hSensor) {
  pal::Log log{kSystemSecurity};
  SettingsCopy copy{kTakeOverName};
  uint32_t size = 0;
  if (copy.locate(log, hSensor) != QEB_RESULT_OK || copy.read(log, nullptr, size) != QEB_RESULT_OK) return {};
  if (size == 0) return false;
  std::array<uint8_t, kTakeOverNoteSize> note{};
  if (size == note.size() && copy.read(log, note.data(), size) != QEB_RESULT_OK) return {};
  const bool bound = size == note.size() && note.front() == kTakeOverMark;
  if (bound) {
    const std::optional<BootId> boot = thisBoot(log);
    if (!boot) return {};
    if (std::ranges::equal(*boot, std::span{note}.subspan(1))) return true;
  }
  // Proof that it was sent in an earlier run: another phone may have paired the sensor since.
  log.warn("The take-over noted in %s was sent before the phone last started, and explains no refusal\n",
           pal::kSettingsFile);
  copy.remove();
  return false;
}

qebResult_t scs::forgetTakeOver(scsSensor_t* hSensor) {
  pal::Log log{kSystemSecurity};
  return removeFromSettings(log, hSensor, kTakeOverName);  // which writes only if there is a note
}
