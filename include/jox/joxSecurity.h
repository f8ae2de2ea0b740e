// Ownership of the sensor, its certificate, and the firmware extension in its flash.
#pragma once

#include <jox/joxDevice.h>

// Performs the next step of pairing; *status is a joxStepStatus_t, and untouched after a failure. The two contexts
// must be given, and may be empty.
JOX_API qebResult_t joxSecurityDoPair(joxDevice_t* hDevice, uint8_t* status, const qebBlobData_s* pInContext,
                                      qebBlobData_s* pOutContext);

// Performs the next step of removing the pairing; *status is written also after a failure.
JOX_API qebResult_t joxSecurityUnPair(joxDevice_t* hDevice, uint8_t* status);

typedef enum JOX_ENUM(joxCertificateKind_t, uint32_t) {
  JOX_CERTIFICATE_RSA = 0,
  JOX_CERTIFICATE_ECC = 1,
} joxCertificateKind_t;

typedef struct joxSensorCertificate_t {
  uint32_t kind;  // a joxCertificateKind_t
  uint32_t header[2];
  union {
    struct {
      uint8_t modulus[256];
      uint8_t signature[256];
    } rsa;
    struct {
      uint8_t x[68];
      uint8_t y[68];
      uint8_t signature[256];
    } ecc;  // the bytes behind it are not written
  };
} joxSensorCertificate_t;
JOX_STATIC_ASSERT(sizeof(joxSensorCertificate_t) == 524);

// Reads and validates the sensor's certificate.
JOX_API qebResult_t joxSecurityGetSensorCertificate(joxDevice_t* hDevice, joxSensorCertificate_t* pCertificate);

// An update of the firmware extension is: erase, program block by block, finalize, hard reset.

#define JOX_FW_EXT_MODULE_SIZE UINT32_C(12)

typedef struct joxFwExtInfo_t {
  uint16_t major;
  uint16_t minor;
  uint32_t build;
  uint32_t moduleCount;
  uint32_t modulesSize;  // the capacity of pModules; becomes the size needed only if that is too small
  uint8_t* pModules;
} joxFwExtInfo_t;
JOX_ASSERT_ARM_SIZE(joxFwExtInfo_t, 20);

// The head of a block; `size` bytes follow it directly.
typedef struct joxFwExtBlock_t {
  uint32_t offset;  // in the partition
  uint32_t size;
} joxFwExtBlock_t;
JOX_STATIC_ASSERT(sizeof(joxFwExtBlock_t) == 8);

typedef struct joxFwExtSignature_t {
  uint8_t flag;  // goes into the validation request
  uint8_t reserved;
  uint16_t length;
  const uint8_t* pSignature;
} joxFwExtSignature_t;
JOX_ASSERT_ARM_SIZE(joxFwExtSignature_t, 8);

// Describes the installed extension; QEB_RESULT_GEN_OBJECT_DOESNT_EXIST when there is none.
JOX_API qebResult_t joxSecurityFwExtInfoGet(joxDevice_t* hDevice, joxFwExtInfo_t* fwExtInfo);

JOX_API qebResult_t joxSecurityFwExtErase(joxDevice_t* hDevice);

// QEB_RESULT_GEN_NOT_IMPLEMENTED for a sensor without flash.
JOX_API qebResult_t joxSecurityFwExtProgram(joxDevice_t* hDevice, const joxFwExtBlock_t* pBlock, uint32_t* pReplyWord);

// Has the sensor check the signature of what was programmed.
JOX_API qebResult_t joxSecurityFwExtFinalize(joxDevice_t* hDevice, const joxFwExtSignature_t* pSignature);
