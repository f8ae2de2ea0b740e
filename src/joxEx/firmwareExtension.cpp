// Installing a firmware extension. An image is a text header, the bytes 00 1A, the extension, and its signature.
#include <algorithm>
#include <string_view>

#include "joxEx/device.h"
#include "pal/os/palString.h"

namespace joxEx {
namespace {

constexpr uint8_t kHeaderEnd[] = {0x00, 0x1A};
constexpr uint32_t kSignatureSize = 256;
constexpr uint32_t kStartAddress = 0x51002000;
constexpr uint32_t kExtensionType = 0xF000;
constexpr uint32_t kProductionEncryption = 2;
constexpr uint32_t kDevelopmentEncryption = 3;
constexpr uint32_t kAnyVersion = 0xFFFFFFFF;
constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kFpgaBlockSize = 2048;

// Describes an image, or the sensor with what it has installed.
struct joxExFwExtHeader_t {
  uint32_t fwMajor;
  uint32_t fwMinor;
  uint32_t fwBuild;
  uint32_t target;
  uint32_t product;
  uint32_t extType;
  uint32_t extMajor;
  uint32_t extMinor;
  uint32_t extBuildNumber;
  uint32_t extBuildTime;  // orders the versions
  uint32_t startAddress;
  uint32_t encryption;
  uint32_t isSigned;
  uint32_t signatureLength;
};
using Header = joxExFwExtHeader_t;

struct HeaderKey {
  std::string_view text;
  uint32_t Header::*field;
  int base;
};
// The first place where a key's text occurs counts, so an image names its "Buildnum" before its "FwextBuildnum".
constexpr HeaderKey kHeaderKeys[] = {
    {"Buildnum = ", &Header::fwBuild, 10},
    {"Encryption = ", &Header::encryption, 16},
    {"Target = ", &Header::target, 16},
    {"Product = ", &Header::product, 16},
    {"StartAddress = ", &Header::startAddress, 16},
    {"Signed = ", &Header::isSigned, 16},
    {"SignatureLength = ", &Header::signatureLength, 16},
    {"FwextType = ", &Header::extType, 16},
    {"FwextMajorver = ", &Header::extMajor, 16},
    {"FwextMinorver = ", &Header::extMinor, 16},
    {"FwextBuildnum = ", &Header::extBuildNumber, 16},
    {"FwextBuildtime = ", &Header::extBuildTime, 16},
};

// The rest of the line behind `key`; empty if the key is absent.
std::string_view valueOf(std::string_view text, std::string_view key) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return {};
  text.remove_prefix(at + key.size());
  return {text.data(), std::min(text.size(), text.find('\n'))};
}

uint32_t numberOf(std::string_view value, int base) {
  char digits[24]{};
  std::copy_n(value.begin(), std::min(value.size(), sizeof digits - 1), digits);
  return palAsciiStrtoul(digits, nullptr, base);
}

uint32_t versionOf(std::string_view value) { return value.starts_with('*') ? kAnyVersion : numberOf(value, 10); }

Header _joxExFwExtDataHeaderParse(pal::Bytes image) {
  const auto length = static_cast<size_t>(std::ranges::find(image, 0) - image.begin());
  const std::string_view text{reinterpret_cast<const char*>(image.data()), length};

  Header header{};
  for (const HeaderKey& key : kHeaderKeys) header.*key.field = numberOf(valueOf(text, key.text), key.base);
  const std::string_view version = valueOf(text, "FirmwareVersion = ");
  header.fwMajor = versionOf(version);
  header.fwMinor = versionOf(valueOf(version, "."));
  return header;
}

pal::Bytes payloadOf(pal::Bytes image) {
  const auto marker = std::search(image.begin(), image.end(), std::begin(kHeaderEnd), std::end(kHeaderEnd));
  return marker == image.end() ? image : pal::Bytes{marker + sizeof kHeaderEnd, image.end()};
}

qebResult_t readExtensionInfo(pal::Log& log, Context& ctx, joxFwExtInfo_t& installed) {
  const qebResult_t result = SENSOR_CALL(ctx, joxSecurityFwExtInfoGet, &installed);
  if (result != QEB_RESULT_GEN_BUFFER_TOO_SMALL || installed.modulesSize == 0) return result;

  // The version comes only together with the list of modules.
  pal::Buffer<> modules;
  if (modules.allocate(installed.modulesSize) != QEB_RESULT_OK) return log.outOfMemory(result);
  installed.pModules = modules.data();
  const pal::ScopeExit forgetModules{[&] { installed.pModules = nullptr; }};
  QEB_TRY_OR(log, error, SENSOR_CALL(ctx, joxSecurityFwExtInfoGet, &installed),
             "joxSecurityFwExtInfoGet 2nd call failed with %d return value\n");
  return QEB_RESULT_OK;
}

// `present` says that the partition holds something, valid or not.
qebResult_t _joxExGetExtensionAndDeviceInfo(Context& ctx, const qebDeviceInfo_s& info, Header& device, bool& present) {
  pal::Trace trace{kSystem};
  device.fwMajor = info.fwMajor;
  device.fwMinor = info.fwMinor;
  device.fwBuild = info.fwBuildNumber;
  device.target = info.fwTarget;
  device.product = info.productType;
  device.extType = kExtensionType;
  device.encryption = info.production == 1 ? kProductionEncryption : kDevelopmentEncryption;

  joxFwExtInfo_t installed{};
  const qebResult_t result = readExtensionInfo(trace, ctx, installed);
  present = result != QEB_RESULT_GEN_OBJECT_DOESNT_EXIST;
  if (result == QEB_RESULT_OK) {
    device.extMajor = installed.major;
    device.extMinor = installed.minor;
    device.extBuildTime = installed.build;
  } else if (result == QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED) {
    trace.status("The FW extension signature verification is failed.\n");
    trace.status("Go to format FW ext partition.\n");
  } else if (!present) {
    trace.status("The FW extension is not programmed.\n");
  } else {
    return trace.error(result, "joxSecurityFwExtInfoGet failed with %d return value\n", result);
  }
  return trace.leave(QEB_RESULT_OK);
}

enum class Fit { kIncompatible, kNotNeeded, kNeeded };

Fit _joxExFwExtDataParseCheckCompatibility(const Header& device, uint32_t flags, pal::Bytes image) {
  const pal::Log log{kSystem};
  const Header offered = _joxExFwExtDataHeaderParse(image);
  constexpr uint32_t Header::*kMustAgree[] = {&Header::fwMajor, &Header::fwMinor, &Header::fwBuild,   &Header::target,
                                              &Header::product, &Header::extType, &Header::encryption};
  const auto agrees = [&](uint32_t Header::*field) { return offered.*field == device.*field; };
  if (!std::ranges::all_of(kMustAgree, agrees) || offered.startAddress != kStartAddress) {
    log.status("The extension is not compatible with the current device.\n");
    return Fit::kIncompatible;
  }

  const bool allowOlder = (flags & JOXEX_FWEXT_ALLOW_OLDER) != 0;
  if (offered.extBuildTime > device.extBuildTime || (allowOlder && offered.extBuildTime < device.extBuildTime)) {
    return Fit::kNeeded;
  }
  log.status("The extension should not be updated.\n");
  return Fit::kNotNeeded;
}

qebResult_t program(pal::Log& log, Context& ctx, pal::Bytes extension, uint32_t blockSize) {
  struct {
    joxFwExtBlock_t head;
    uint8_t data[kBlockSize];
  } block;
  for (uint32_t offset = 0; offset < extension.size(); offset += block.head.size) {
    block.head = {offset, pal::copyBytes({block.data, blockSize}, extension.subspan(offset))};
    uint32_t reply = 0;
    QEB_TRY_OR(log, error, SENSOR_CALL(ctx, joxSecurityFwExtProgram, &block.head, &reply),
               "joxSecurityFwExtProgram failed\n");
  }
  return QEB_RESULT_OK;
}

qebResult_t _joxExFwExtUpdate(Context& ctx, const qebDeviceInfo_s& info, pal::Bytes image, uint32_t flags,
                              uint32_t& updated) {
  pal::Trace trace{kSystem};
  Header device{};
  bool present = false;
  QEB_TRY_OR(trace, error, _joxExGetExtensionAndDeviceInfo(ctx, info, device, present),
             "_joxExGetExtensionAndDeviceInfo failed.\n");

  const Fit fit = _joxExFwExtDataParseCheckCompatibility(device, flags, image);
  if (fit == Fit::kIncompatible) {
    return trace.warn(QEB_RESULT_OK, "The provided FW extension does not compatible with device.\n");
  }
  trace.status(fit == Fit::kNeeded ? "The FW extension is out-of-date.\n" : "The FW extension is up-to-date.\n");
  if (fit == Fit::kNotNeeded) return trace.leave(QEB_RESULT_OK);

  const pal::Bytes payload = payloadOf(image);
  if (payload.size() < kSignatureSize) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM,
                       "The FW extension payload of %u bytes is shorter than its signature.\n",
                       static_cast<uint32_t>(payload.size()));
  }

  if (present) QEB_TRY_OR(trace, error, SENSOR_CALL(ctx, joxSecurityFwExtErase), "joxSecurityFwExtErase failed\n");
  const uint32_t blockSize = device.target == JOX_FW_TARGET_FPGA ? kFpgaBlockSize : kBlockSize;
  QEB_CHECK(program(trace, ctx, payload.first(payload.size() - kSignatureSize), blockSize));
  const joxFwExtSignature_t signature{0, 0, kSignatureSize, payload.last(kSignatureSize).data()};
  QEB_TRY_OR(trace, error, SENSOR_CALL(ctx, joxSecurityFwExtFinalize, &signature), "joxSecurityFwExtFinalize failed\n");

  trace.status("The FW extension is successfully programmed/updated.\n");
  updated = 1;
  return trace.leave(QEB_RESULT_OK);
}

}  // namespace
}  // namespace joxEx

using namespace joxEx;

qebResult_t joxExSecurityFwExtUpdate(joxExContext_t* hJoxEx, const qebBlobData_s* image, uint32_t flags,
                                     uint32_t* updated) {
  Call call{hJoxEx};
  if (updated != nullptr) *updated = 0;
  QEB_CHECK(call.admission());
  if (image == nullptr || image->pData == nullptr) {
    return call.error(QEB_RESULT_GEN_NULL_POINTER, "pFwExtData is null.\n");
  }
  if (image->length > JOXEX_FWEXT_MAX_SIZE || !holdsWhatItNames(image->pData, image->length)) {
    return call.error(QEB_RESULT_GEN_BAD_PARAM,
                      "A firmware extension of %u bytes is longer than %u, or than its buffer.\n", image->length,
                      JOXEX_FWEXT_MAX_SIZE);
  }
  if (updated == nullptr) return call.error(QEB_RESULT_GEN_NULL_POINTER, "Null parameter recieved.\n");

  Context& ctx = *hJoxEx;
  qebDeviceInfo_s info{};
  QEB_TRY_OR(call, error, _joxExGetDeviceInfo(ctx, info), "joxExSecurityGetInfo failed with %d return value.\n");
  if ((info.capabilities & JOX_CAPABILITY_OWNED) == 0) {
    return call.error(QEB_RESULT_GEN_INVALID_VALUE, "Failed to update FwExt. Device is not in secure state.\n");
  }
  QEB_TRY_OR(call, error, _joxExFwExtUpdate(ctx, info, pal::bytesOf(*image), flags, *updated),
             "_joxExFwExtUpdate failed with %d return value.\n");
  if (*updated == 0) return call.leave(QEB_RESULT_OK);

  // The extension runs from the next start on, and the calibration was made without it.
  QEB_TRY(call, restartSensor(ctx));
  if (const qebResult_t failure = _joxExWaitForRecovery(ctx)) {
    ctx.calibrationFailed = true;  // leaves the new calibration to the next initialization or capture
    return call.error(failure, "Reset recovery is failed due to sensor remove.\n");
  }
  return call.leave(calibrateAfresh(ctx));
}
