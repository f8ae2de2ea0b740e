// The firmware's own database of objects, users and system parameters, for engineering tools. The library passes the
// values through without knowing their meaning. Commands that change the database run under the flash patch.
#pragma once

#include "scs/protocol/scsCommand.h"

// A variable part of a record is a blob that the caller fills with its buffer (or null to skip the part) and the
// buffer's capacity in bytes; the capacity becomes the number of bytes copied. A buffer that is too small fails the
// command, but the fixed fields and the other parts are still filled in.

struct scsDbInfo_t {
  uint16_t header[2];
  uint32_t values[4];
  uint16_t trailer;
  uint16_t entryCount;
  qebBlobData_s entries;  // two bytes each
};

struct scsDbObjectInfo_t {
  uint16_t header[4];
  uint32_t entryCount;
  qebBlobData_s entries;  // four bytes each
};

struct scsDbObject_t {
  uint16_t header[3];
  uint16_t dataLength;
  qebBlobData_s data;
};

struct scsDbUserInfo_t {
  uint16_t header;
  uint16_t countA;
  uint16_t countB;
  uint16_t lengthC;
  qebBlobData_s partA;  // eight bytes each
  qebBlobData_s partB;  // eight bytes each
  qebBlobData_s partC;
};

struct scsDbUserContainerInfo_t {
  uint16_t header;
  uint16_t countA;
  uint32_t lengthB;
  qebBlobData_s partA;  // four bytes each
  qebBlobData_s partB;
};

inline constexpr uint32_t SCS_DB_SYSTEM_PARAM_MAX_SIZE = 512;

// Describe the database and an object, and read an object's data.
JOX_API qebResult_t scsSensorDbInfoGet(scsSensor_t* hSensor, scsDbInfo_t* pDbInfo);
JOX_API qebResult_t scsSensorDbObjectInfoGet(scsSensor_t* hSensor, uint32_t objectId, scsDbObjectInfo_t* pDbObjectInfo);
JOX_API qebResult_t scsSensorDbObjectDataGet(scsSensor_t* hSensor, uint32_t objectId, scsDbObject_t* pDbObject);

// Add an object, new or from a backup, and tell its id.
JOX_API qebResult_t scsSensorDbObjectCreate(scsSensor_t* hSensor, uint32_t value1, uint16_t value2, uint16_t value3,
                                            uint32_t dataLength, const uint8_t* pObjectData, uint32_t* pObjectId);
JOX_API qebResult_t scsSensorDbObjectRestore(scsSensor_t* hSensor, uint32_t dataLength, uint16_t value,
                                             const uint8_t* pRestoreData, uint16_t* pObjectId);

// Removes an object.
JOX_API qebResult_t scsSensorDbObjectDelete(scsSensor_t* hSensor, uint32_t objectId);

// Describe a user and a container of users, chosen by id or, with id 0, by their unique byte string.
JOX_API qebResult_t scsSensorDbUserInfoGet(scsSensor_t* hSensor, uint32_t userId, uint32_t selector,
                                           uint32_t uuidLength, const uint8_t* pUUIDData, scsDbUserInfo_t* pDbUserInfo);
JOX_API qebResult_t scsSensorDbContainerInfoGet(scsSensor_t* hSensor, uint32_t containerId, uint32_t ucuidLength,
                                                const uint8_t* pUCUID, scsDbUserContainerInfo_t* pDbUserContainerInfo);

// Read and write a named text. pValue holds SCS_DB_SYSTEM_PARAM_MAX_SIZE bytes; the size read counts the terminator.
JOX_API qebResult_t scsSensorDbSystemParamGet(scsSensor_t* hSensor, const uint8_t* pKey, uint16_t keyLength,
                                              uint16_t* pValueSize, char* pValue);
JOX_API qebResult_t scsSensorDbSystemParamSet(scsSensor_t* hSensor, const uint8_t* pKey, const uint8_t* pValue,
                                              uint16_t keyLength, uint16_t valueLength);
