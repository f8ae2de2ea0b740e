#include "scs/device/scsUpdateData.h"

#include "pal/os/palTagVal.h"
#include "scs/device/scsIdentity.h"
#include "scs/moduleData/scsModuleData.h"
#include "scs/protocol/scsModuleInfoCommands.h"
#include "scs/protocol/scsSystemCommands.h"

using namespace scs;

namespace {

constexpr qebResult_t kMalformed = QEB_RESULT_GEN_UNEXPECTED_FORMAT;
constexpr uint32_t kTrailerSize = 256;
constexpr uint16_t kConfigVersionIota = 9;

// An item of a container, and what to say when it is not there.
struct Item {
  uint16_t tag;
  const char* missing;
  uint32_t size = 0;  // 0: any
};
constexpr Item kFirmwareMeta{1, "The MFW meta data is not found\n", 24};
constexpr Item kFirmwarePayload{2, "The MFW payload is not found\n"};
constexpr Item kConfigMeta{3, "The config meta data is not found\n", sizeof(scsCfgMeta_t)};
constexpr Item kConfigPayload{4, "The config payload is not found\n"};

// What to say when a run of {u32 length, bytes} records is cut short.
struct Complaints {
  const char* noLength;
  const char* noData;
};
constexpr Complaints kFirmwareRecords{"No enough data for retreiving patch len\n",
                                      "No enough data for retreiving patch data\n"};
constexpr Complaints kConfigRecords{"No enough data for retreiving config patch len\n",
                                    "No enough data for retreiving config patch data\n"};
constexpr Complaints kConfigEntries{"No enough data for retreiving config len\n",
                                    "No enough data for retreiving config data\n"};

struct scsMfwMeta_t {
  uint32_t productType;
  uint32_t buildNumber;
  uint8_t major;
  uint8_t minor;
};

// `value` points into the image itself.
qebResult_t findItem(pal::Log& log, const qebBlobData_s* pImage, const Item& item, pal::Bytes& value) {
  if (pImage == nullptr) return log.leave(QEB_RESULT_GEN_BAD_PARAM);
  const pal::Bytes image = pal::bytesOf(*pImage);
  if (image.size() <= kTrailerSize) return log.warn(kMalformed, item.missing);

  pal::TagValContainer container;
  QEB_TRY_OR(log, warn, palTagValContainerInit(container.out()), "palTagValContainerInit failed with error: %s.\n");
  QEB_TRY_OR(log, warn,
             palTagValSetBlobAsContainerDataByRef(container.get(), image.size() - kTrailerSize, image.data()),
             "Set data as blob failed with error: %s.\n");
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  const bool found = palTagValGetByteDataPropertyByRef(container.get(), item.tag, &length, &data) == QEB_RESULT_OK;
  if (!found || (item.size != 0 && length != item.size)) return log.warn(kMalformed, item.missing);
  value = {data, length};
  return QEB_RESULT_OK;
}

qebResult_t takeRecord(pal::Log& log, pal::ByteReader& records, const Complaints& complaints, qebBlobData_s& record) {
  const uint32_t length = records.u32();
  if (!records.ok()) return log.warn(kMalformed, complaints.noLength);
  record = pal::blobOf(records.bytes(length));
  return records.ok() ? QEB_RESULT_OK : log.warn(kMalformed, complaints.noData);
}

qebResult_t sendRecords(pal::Log& log, scsSensor_t* hSensor, const qebBlobData_s* pImage, const Item& item,
                        const Complaints& complaints) {
  pal::Bytes payload;
  QEB_TRY(log, findItem(log, pImage, item, payload));
  for (pal::ByteReader records{payload}; records.remaining() > 0;) {
    qebBlobData_s record{};
    QEB_TRY(log, takeRecord(log, records, complaints, record));
    QEB_TRY_OR(log, warn, scsSensorDownloadBootLoaderPatch(hSensor, &record),
               "scsSensorDownloadBootLoaderPatch failed with return value %s\n");
  }
  return log.leave(QEB_RESULT_OK);
}

scsMfwMeta_t readFirmwareMeta(pal::ByteReader in) {
  const uint32_t productType = in.u32();
  in.skip(8);
  return {.productType = productType, .buildNumber = in.u32(), .major = in.u8(), .minor = in.u8()};
}

scsCfgMeta_t readConfigMeta(pal::ByteReader& in) { return {in.u32(), in.u32(), in.u32(), in.u32()}; }

qebResult_t readSensorConfigMeta(pal::Log& log, scsSensor_t* hSensor, scsCfgMeta_t& meta) {
  qebBlobData_s iota{};
  QEB_TRY_OR(log, warn, scsSensorIotaRead(hSensor, &iota, kConfigVersionIota, 0),
             "scsSensorIotaRead is failed with error: %s.\n");
  const auto item = pal::Buffer<>::adopt(iota.pData, iota.length);

  pal::ByteReader in{pal::bytesOf(iota)};
  const uint16_t length = in.u16();
  const uint16_t type = in.u16();
  if (!in.ok()) return log.warn(kMalformed, "The incorrect iota reply is received (len=%u)\n", iota.length);
  meta = readConfigMeta(in);
  if (!in.ok() || type != kConfigVersionIota || length != sizeof(meta)) {
    return log.warn(kMalformed, "The incorrect config version iota is received (type=%u, len=%u)\n", type, length);
  }
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t _scsSensorGetMfwData(qebBlobData_s* pImage) {
  if (pImage == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  *pImage = pal::blobOf(gMfwData);
  return QEB_RESULT_OK;
}

qebResult_t _scsSensorGetCfgDataList(qebBlobData_s* pList) {
  if (pList == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  *pList = pal::blobOf(gCfgDataList);
  return QEB_RESULT_OK;
}

uint32_t _scsSensorProdIdCompatible(uint32_t imageProductType, uint32_t sensorProductType) {
  if (sensorProductType == kTypeGubrinBootLoader) sensorProductType = kTypeGubrin;
  if (sensorProductType == kTypeJorlaBootLoader) sensorProductType = kTypeJorla;
  return imageProductType == sensorProductType && (imageProductType == kTypeGubrin || imageProductType == kTypeJorla);
}

qebResult_t _scsSensorCheckForMfwUpdate(scsSensor_t* hSensor, const qebBlobData_s* pImage, uint32_t* pFlags) {
  pal::Trace trace{kSystemGeneral};
  if (pFlags == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  scsFwVersion_t version{};
  QEB_TRY(trace, scsSensorGetFwVersion(hSensor, &version));
  pal::Bytes item;
  QEB_TRY(trace, findItem(trace, pImage, kFirmwareMeta, item));

  // An image for another family has nothing to offer this sensor, which must still be brought up and paired.
  const scsMfwMeta_t meta = readFirmwareMeta(pal::ByteReader{item});
  if (_scsSensorProdIdCompatible(meta.productType, version.productType) == 0) {
    trace.warn("The MFW is not compatible\n");
    return trace.leave(QEB_RESULT_OK);
  }
  const bool older =
      version.major == meta.major && version.minor == meta.minor && version.buildNumber < meta.buildNumber;
  if (older || inBootLoader(*hSensor->pSensorDevice)) *pFlags |= SCS_UPDATE_FIRMWARE;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _scsSensorCfgMetaDataGet(const qebBlobData_s* pEntry, scsCfgMeta_t* pMeta) {
  pal::Trace trace{kSystemGeneral};
  if (pMeta == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  pal::Bytes item;
  QEB_TRY(trace, findItem(trace, pEntry, kConfigMeta, item));
  pal::ByteReader in{item};
  *pMeta = readConfigMeta(in);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _scsSensorCfgDataFind(const qebBlobData_s* pList, qebBlobData_s* pEntry, const scsCfgMeta_t* pSensorMeta) {
  pal::Trace trace{kSystemGeneral};
  if (pList == nullptr || pEntry == nullptr || pSensorMeta == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  pal::ByteReader entries{pal::bytesOf(*pList)};
  *pEntry = {};
  while (entries.remaining() > 0) {
    qebBlobData_s entry{};
    QEB_TRY(trace, takeRecord(trace, entries, kConfigEntries, entry));
    scsCfgMeta_t meta{};
    QEB_TRY_OR(trace, warn, _scsSensorCfgMetaDataGet(&entry, &meta),
               "_scsSensorCfgMetaDataGet failed with error: %s.\n");
    if (meta[1] == (*pSensorMeta)[1] && meta[2] == (*pSensorMeta)[2]) {
      *pEntry = entry;
      break;
    }
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _scsSensorCheckForCfgUpdate(scsSensor_t* hSensor, const qebBlobData_s* pList, qebBlobData_s* pEntry,
                                        uint32_t* pFlags) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pFlags == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  if (inBootLoader(*hSensor->pSensorDevice)) {
    *pFlags |= SCS_UPDATE_CONFIG_CHECK;
    return trace.leave(QEB_RESULT_OK);
  }

  scsCfgMeta_t meta{};
  QEB_TRY(trace, readSensorConfigMeta(trace, hSensor, meta));
  QEB_TRY(trace, _scsSensorCfgDataFind(pList, pEntry, &meta));
  if (pEntry->length != 0) *pFlags |= SCS_UPDATE_CONFIG;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _scsSensorMfwUpdate(scsSensor_t* hSensor, const qebBlobData_s* pImage) {
  pal::Trace trace{kSystemGeneral};
  return sendRecords(trace, hSensor, pImage, kFirmwarePayload, kFirmwareRecords);
}

qebResult_t _scsSensorCfgUpdate(scsSensor_t* hSensor, const qebBlobData_s* pEntry) {
  pal::Trace trace{kSystemGeneral};
  return sendRecords(trace, hSensor, pEntry, kConfigPayload, kConfigRecords);
}

void _scsSensorUpdateCtxDataRelease(scsUpdateContext_t* pCtx) {
  pal::Trace trace{kSystemGeneral};
  if (pCtx == nullptr) return;
  trace.status("cleanup pCtx\n");
  *pCtx = {};
}
