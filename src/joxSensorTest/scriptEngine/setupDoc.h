// A setup as datalog text, so that a datalog says what the unit was tested with.
#pragma once

#include "joxSensorTest/scriptEngine/scriptContext.h"

enum joxSnsrTestSetupFieldKind_t : uint16_t {
  JOX_SETUP_FIELD_U8 = 1,
  JOX_SETUP_FIELD_I8,
  JOX_SETUP_FIELD_U16,
  JOX_SETUP_FIELD_I16,
  JOX_SETUP_FIELD_U32,
  JOX_SETUP_FIELD_I32,
  JOX_SETUP_FIELD_HEX8,
  JOX_SETUP_FIELD_HEX16,
  JOX_SETUP_FIELD_HEX32,
  JOX_SETUP_FIELD_FLAGS8,  // these three have a table of joxSnsrTestFlagName_t
  JOX_SETUP_FIELD_FLAGS16,
  JOX_SETUP_FIELD_FLAGS32,
  JOX_SETUP_FIELD_FIVE_BYTES,
  JOX_SETUP_FIELD_FAIL_IDS = 20,  // no field, but a table of joxSnsrTestFailIdName_t
  JOX_SETUP_FIELD_END = 0xFFFF,
};

struct joxSnsrTestSetupField_t {
  uint16_t offset;
  uint16_t kind;
  const void* auxTable;
  const char* label;
};

// Tables of these two end with a null label.
struct joxSnsrTestFlagName_t {
  uint32_t mask;
  const char* label;
};

struct joxSnsrTestFailIdName_t {
  uint32_t id;
  const char* label;
};

// A whole setup with its zones or checks. INVALID, and a line that says so, if there is no such setup.
JOX_API qebResult_t joxSnsrTestOutputSectSetupInfo(uint32_t setupId, joxSnsrTestScriptCtx_t* ctx);

// One record through one table; the title is optional.
JOX_API qebResult_t joxSnsrTestProcessSetupData(const void* setup, const joxSnsrTestSetupField_t* table,
                                                const char* title, joxSnsrTestScriptCtx_t* ctx);

// A flag word bit by bit; the meanings of a section's fail ids.
JOX_API qebResult_t joxSnsrTestProcessSetupFlags(uint32_t value, const char* label, const joxSnsrTestFlagName_t* bits,
                                                 joxSnsrTestScriptCtx_t* ctx);
JOX_API qebResult_t joxSnsrTestProcessFailIdFlags(const char* label, const joxSnsrTestFailIdName_t* ids,
                                                  joxSnsrTestScriptCtx_t* ctx);

namespace scriptEngine {

// Null for a type without a table.
const joxSnsrTestSetupField_t* setupFieldsOf(uint8_t sectionType);

struct SubRecordFields {
  const joxSnsrTestSetupField_t* snrZone;
  const joxSnsrTestSetupField_t* rxSpread;
  const joxSnsrTestSetupField_t* whiteNoiseZone;
  const joxSnsrTestSetupField_t* patchCheck;
};

extern const SubRecordFields kSubRecordFields;

}  // namespace scriptEngine
