// The service interface: the one object through which a fingerprint service drives the library.
//
// Operations block the calling thread, and report their progress to the listener on that thread. While one runs, the
// others answer QEB_RESULT_GEN_BUSY, except Cancel and FreeBuffer; so do they from inside the listener, at any event.
// No exception and no C++ allocation crosses this interface: the records are built by the inline code below, what the
// library hands out goes back to FreeBuffer, and what a listener throws is caught, logged and passed over.
#pragma once

#include <jox/joxDevice.h>
#include <jox/joxEx.h>

// The interface is made of C++ classes; a C file that includes this header gets only the records of those above.
#ifdef __cplusplus

#include <cstdlib>
#include <cstring>

namespace qeb {

// Valid, with all that it points to, only during the listener's call. docs/integration.md lists the payloads.
struct qebListenerEvent_t {
  uint32_t status;  // a result code; for a sensor test's result, the bin
  joxExEventId_t id;
  uint32_t size;
  void* data;
};

// Device events come on a thread of the library, the first of them before CreateInterface returns.
class IListener {
 public:
  virtual qebResult_t OnEvent(qebListenerEvent_t* event) = 0;

 protected:
  ~IListener() = default;
};

struct qebInterface_t {
  const char* name;     // must not be null, but is not read
  IListener* listener;  // may be null
};

// ---- Fingerprint operations

inline constexpr uint32_t QEB_FINGER_FIRST = 1;
inline constexpr uint32_t QEB_FINGER_LAST = 10;
inline constexpr uint32_t QEB_FINGER_ALL = 99;  // for RemoveEnrolledFinger

struct [[gnu::packed]] qebIdentifyUser_t {
  uint32_t userIdLength;  // 0 identifies among all users; otherwise this user is verified
  uint8_t* userId;
  uint32_t appRequestCode;
  uint32_t appDataLength;  // 0: no application request
  uint8_t* appData;
  uint32_t tuidCount;  // not 0: identify only among the templates whose TUID begins with a listed one, of as many
  qebBlobData_s* tuidList;
};

// Holds a copy of the user id. The constructors throw the uint32_t 602 if there is no memory for it.
class qebEnrollUser_t {
 public:
  qebEnrollUser_t(unsigned int finger, const qebBlobData_s* user, unsigned int flags)
      : fingerIndex{finger}, reserved{flags} {
    if (user != nullptr && user->pData != nullptr) keep(user->pData, user->length);
  }
  qebEnrollUser_t(unsigned int finger, const char* user, unsigned int flags) : fingerIndex{finger}, reserved{flags} {
    if (user != nullptr) keep(user, static_cast<uint32_t>(std::strlen(user)));
  }
  qebEnrollUser_t(const qebEnrollUser_t&) = delete;
  qebEnrollUser_t& operator=(const qebEnrollUser_t&) = delete;
  virtual ~qebEnrollUser_t() { std::free(userId); }

  uint32_t fingerIndex;
  uint32_t reserved;
  uint32_t userIdLength = 0;
  uint8_t* userId = nullptr;

 private:
  void keep(const void* bytes, uint32_t length) {
    if (length == 0) return;
    userId = static_cast<uint8_t*>(std::malloc(length));
    if (userId == nullptr) throw uint32_t{QEB_RESULT_SYS_OUT_OF_MEMORY};
    std::memcpy(userId, bytes, length);
    userIdLength = length;
  }
};

// Each user id, and then the array, go to FreeBuffer.
struct [[gnu::packed]] qebUserListEntry_t {
  uint32_t count;
  qebBlobData_s* users;
};

// The template ids lie back to back in one buffer, which goes to FreeBuffer.
struct [[gnu::packed]] qebTUIDsListEntry_t {
  uint32_t count;
  uint32_t totalLength;
  uint8_t* tuids;
};

JOX_ASSERT_ARM_SIZE(qebListenerEvent_t, 16);
JOX_ASSERT_ARM_SIZE(qebIdentifyUser_t, 28);
JOX_ASSERT_ARM_SIZE(qebEnrollUser_t, 20);
JOX_ASSERT_ARM_SIZE(qebUserListEntry_t, 8);
JOX_ASSERT_ARM_SIZE(qebTUIDsListEntry_t, 12);

class IFingerprint {
 public:
  // Captures until an image is usable and matches it. Only QEB_RESULT_OK is a match; the listener learns whose.
  virtual qebResult_t Identify(qebIdentifyUser_t& request) = 0;
  // From another thread, makes a waiting operation end with QEB_RESULT_GEN_CANCELED.
  virtual qebResult_t Cancel(unsigned int& status) = 0;
  virtual qebResult_t GetUserList(unsigned int& count, qebUserListEntry_t* list) = 0;
  // Bit n of the mask stands for finger n.
  virtual qebResult_t GetEnrolledFingerList(const char* userId, unsigned int& mask) = 0;
  // The false-accept level, 0 to 3.
  virtual qebResult_t SetSecurityLevel(unsigned int level) = 0;
  // Captures until the template is complete, and stores it. A user who has a finger enrolled already must just have
  // been identified or enrolled, with no identify between that ended otherwise than in a match, else the result is
  // QEB_RESULT_GEN_USER_NOT_CACHED. A user id that holds a zero byte, which no C string could name, gives
  // QEB_RESULT_GEN_BAD_PARAM.
  virtual qebResult_t Enroll(qebEnrollUser_t& request) = 0;
  // These two are not implemented.
  virtual qebResult_t EnrollPause() = 0;
  virtual qebResult_t EnrollResume() = 0;
  // A finger outside 1 to 10 and QEB_FINGER_ALL gives QEB_RESULT_GEN_INVALID_VALUE, a user or finger that is not
  // enrolled QEB_RESULT_GEN_OBJECT_DOESNT_EXIST.
  virtual qebResult_t RemoveEnrolledFinger(const qebBlobData_s* userId, unsigned int finger) = 0;
  // Captures one image for the listener, and returns the listener's answer.
  virtual qebResult_t GetFingerprintImage() = 0;
  // The template ids of a user, or of one finger if subId is given. An id of length 0 restricts nothing; one with a
  // length and no data gives QEB_RESULT_GEN_NULL_POINTER.
  virtual qebResult_t GetTUIDsList(const qebBlobData_s* userId, qebTUIDsListEntry_t* out,
                                   const qebBlobData_s* subId) = 0;
  virtual ~IFingerprint() = default;
};

// ---- Navigation, which this library does not implement

union qebNavConfig_u;

class INavigation {
 public:
  virtual qebResult_t SetNavConfig(qebNavConfig_u* config) = 0;
  virtual qebResult_t GetNavConfig(qebNavConfig_u* config) = 0;
  virtual qebResult_t GetNavStatus() = 0;
  virtual qebResult_t NavEnable(unsigned int enable) = 0;
  virtual qebResult_t NavStart(void*) { return QEB_RESULT_OK; }
  virtual qebResult_t NavStop() { return QEB_RESULT_OK; }
  virtual ~INavigation() = default;
};

// ---- Utility requests

enum qebUtilityCmd_t : uint32_t {
  QRC_SENSOR_INFO = 1,     // replies with a qebSensorInfo_t; with async, sends it to the listener instead
  QRC_ENABLE_SENSOR = 2,   // param 1 enables, 0 disables
  QRC_SENSOR_TEST = 5,     // data: qebSensorTestData_t
  QRC_FP_COLLECTION = 27,  // data: the text "BQS name;BMP name". Captures one image and saves it under those names
  QRC_CANCEL_FP_COLLECTION = 28,
  QRC_SET_FILENAME = 29,  // the same text, without a capture; a further ';' switches saving on
  QRC_METRICS = 30,       // data: qebFPMetricsData_t
  QRC_SET_DEBUG_LEVEL = 31,
  QRC_GET_DEBUG_LEVEL = 32,  // this and the next reply with a uint32_t
  QRC_GET_FDETECT_MODE = 33,
  QRC_FINGER_COVERAGE_TEST = 34,

  // For Notify.
  QNC_POWER_STATE = 3,     // param 1 suspends the sensor until the next operation
  QNC_ENROLL_SESSION = 4,  // not implemented
};

// A request in one piece: len bytes of data follow the record.
struct qebUtilityInArgs_t {
  uint32_t cmd;
  uint32_t param;
  uint32_t async;
  uint32_t len;
};

// A request, whose data stay the caller's, or a reply, whose data go to FreeBuffer.
class qebUtility_t {
 public:
  explicit qebUtility_t(qebUtilityInArgs_t* in = nullptr) {
    if (in == nullptr) return;
    cmd = in->cmd;
    param = in->param;
    async = in->async;
    len = in->len;
    if (len != 0) data = reinterpret_cast<uint8_t*>(in + 1);
  }
  virtual ~qebUtility_t() = default;

  uint32_t cmd = 0;
  uint32_t param = 0;
  uint32_t async = 0;
  uint32_t len = 0;
  uint8_t* data = nullptr;
};

struct qebSensorInfo_t {
  uint32_t driverVersion;
  uint32_t flexId;
  uint32_t siliconVersion;
  uint32_t capabilities;  // joxDeviceCapability_t bits
  uint8_t serialNumber[6];
  char firmwareVersion[128];
  char firmwareExtensionVersion[128];
  uint8_t reserved[2];
  uint32_t projectId;
};

struct qebSensorTestData_t {
  uint32_t scriptId;
  uint32_t testOptions;
  uint32_t datalogOptions;
  uint32_t unitNumber;
};

// Options of the external evaluation tool. A switch is on if it is exactly 1.
struct qebFPMetricsData_t {
  uint32_t testType;  // the sum of: 1 reconstruction, 2 enrollment, 4 false rejects, 8 false accepts
  int32_t frrThreshold;
  uint32_t dontEnrollWarnings;
  uint32_t dontVerifyWarnings;
  uint32_t dontVerifyErrors;
  uint32_t alternateDataFormat;
  uint32_t crossMatchLogThresh;
};

JOX_ASSERT_ARM_SIZE(qebUtility_t, 24);
static_assert(sizeof(qebSensorInfo_t) == 284 && sizeof(qebSensorTestData_t) == 16 && sizeof(qebFPMetricsData_t) == 28);

class IUtility {
 public:
  // An unknown command, or one that lacks what it needs, gives QEB_RESULT_GEN_NULL_POINTER.
  virtual qebResult_t Request(qebUtility_t* in, qebUtility_t* out) = 0;
  virtual qebResult_t Notify(qebUtility_t* in, qebUtility_t* out) = 0;
  virtual qebResult_t GetVersion(unsigned int reserved, qebVersion_s& version) = 0;
  virtual qebResult_t CalibrateDevice() = 0;
  // QEB_RESULT_OK if the sensor answers.
  virtual qebResult_t GetSensorStatus(unsigned int reserved) = 0;
  // Frees what the library handed out, once. Anything else is left alone with QEB_RESULT_GEN_BAD_PARAM: a buffer taken
  // back already, a pointer into one, a reference, and what a listener is lent (an event's data, the image and ids in
  // it), which the library frees itself once the listener has returned.
  virtual qebResult_t FreeBuffer(void* buffer) = 0;
  virtual ~IUtility() = default;
};

// The client never deletes it.
class IQuillmar : public IFingerprint, public INavigation, public IUtility {
 public:
  ~IQuillmar() override = default;
};

}  // namespace qeb

// The first call brings the sensor up, and pairs it if it has no owner. Each call hands out a reference of its own to
// the one object, with its own listener: device events go to the listener of every reference held, an operation's
// events to the one of the reference that it was called through. A sensor that does not come up is no failure here:
// the operations report it. While a context of <jox/joxEx.h> is open in the process, and from inside a listener, the
// answer is QEB_RESULT_GEN_BUSY.
JOX_API qebResult_t CreateInterface(const qeb::qebInterface_t* in, qeb::IQuillmar** out);
// Gives one reference back; once this returns, its listener is not called again. A pointer that was not handed out, or
// was given back already, gives QEB_RESULT_GEN_NULL_POINTER, and so does every call through a reference given back
// while another is held, until a later CreateInterface hands that memory out again. The last reference cancels a
// running operation, waits for it and shuts the sensor down, and takes every reference with it; no call on another
// thread may race with it. This cannot be done from inside the listener: there the result is
// QEB_RESULT_GEN_BUSY. So it is when an operation has not ended 10 s after it was cancelled, or a call to the
// reference's listener has not returned in 10 s; the object and the reference then stay valid, and the call may be
// repeated.
JOX_API qebResult_t DestroyInterface(qeb::IQuillmar* object);

#endif  // __cplusplus
