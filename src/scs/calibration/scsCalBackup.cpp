// The calibration backup. It lives on in the enrollment database, so its layout must not change:
//
//   u32 172, u32 version, u32 flex id, the firmware version record, a zero byte, the image of the parameter block (136
//   bytes, laid out as on the 32-bit target), the bytes of the block's buffers, the wake-on-finger values (25 bytes).
#include <algorithm>

#include "scs/calibration/scsCalCommon.h"

using namespace scs;

namespace {

constexpr uint32_t kFormatVersion = 2;
// The version takes 4 bytes, the flex id 4, the firmware version record 27, the zero byte 1 and
// the image 136, which makes 172.
constexpr uint32_t kHeaderLength = 172;  // from behind this word to the end of the image
constexpr uint32_t kFixedSize = sizeof(kHeaderLength) + kHeaderLength;
// The widths of the fields in walkTrailer must add up to this, since a restore checks for that
// many bytes before it reads them.
constexpr uint32_t kTrailerSize = 25;
// Written as zeros and skipped on loading, so no address enters a backup.
constexpr uint32_t kPointerSlot = 4;

// The two directions in which the layouts below are walked.
struct Storing {
  pal::ByteWriter& out;

  // The member's type picks the overload and so the width: changing a type in scsCalParams_t
  // changes the stored layout.
  void field(uint8_t value) { out.u8(value); }
  void field(uint16_t value) { out.u16(value); }
  void field(uint32_t value) { out.u32(value); }
  // The comma fold runs from left to right, so the order of the arguments is the order of the
  // bytes.
  void fields(auto... values) { (field(values), ...); }
  void gap(uint32_t size) { out.zeros(size); }
};

struct Loading {
  pal::ByteReader& in;

  void field(uint8_t& value) { value = in.u8(); }
  void field(uint16_t& value) { value = in.u16(); }
  void field(uint32_t& value) { value = in.u32(); }
  void fields(auto&... values) { (field(values), ...); }
  void gap(uint32_t size) { in.skip(size); }
};

// `io` is a copy, but it refers to the caller's reader or writer, whose position moves on. The
// steps must add up to 136 bytes: CF1 16, CF2 12, the rxMap group 12, the two gains 32, the LNA
// offset 20, the HP adder with its gap 16, the PGA offset 16 and the tail 12.
void walkImage(auto io, scsCalParams_t& block) {
  // A const view still holds plain references, so Loading writes through it into the block. Just
  // the size is loaded here; the data follows behind the image.
  const auto buffer = [&](const CalBuffer& contents) {
    io.gap(kPointerSlot);
    io.field(contents.size);
  };
  const auto packing = [&](const CalValues& values) {
    io.fields(values.adjArraySigned, values.adjAdd, values.adjArrayWidth, values.adjSigned);
  };
  const auto factoryValues = [&](const CalValues& values) {
    buffer(values);
    io.fields(values.otpLocation, values.flags, values.adjValue);
    packing(values);
  };

  factoryValues(cf1Of(block));
  buffer(cf2Of(block));
  // CF2 shares the OTP location, flags and adjustment value that were walked with CF1, so only its
  // packing follows.
  packing(cf2Of(block));
  buffer(rxMapOf(block));
  io.field(block.rxMapUpdated);
  io.gap(3);
  factoryValues(lnaGainOf(block));
  factoryValues(pgaGainOf(block));

  // This group has an order of its own and takes 20 bytes, where factoryValues would take 16.
  buffer(lnaOffsetOf(block));
  io.fields(block.lnaOffsetOtpLocation, block.lnaOffsetAdjAdd);
  io.gap(1);
  io.fields(block.lnaOffsetFlags, block.lnaOffsetAdjArrayWidth, block.lnaOffsetAdjValue);
  io.gap(1);
  io.fields(block.lnaOffsetAdjArraySigned, block.lnaOffsetAdjSigned);
  io.gap(2);

  buffer(hpAdderOf(block));
  // No member keeps these bytes, but they put the PGA offset at byte 108 of the image.
  io.gap(8);
  factoryValues(pgaOffsetOf(block));
  io.gap(kPointerSlot);
  io.fields(block.otpTagCount, block.hpBaselineVariance);
}

void walkTrailer(auto io, scsSensorDevice_t& device) {
  io.fields(device.bWof2CalibSucceeded, device.wof2_thresh, device.wof2_threshz1);
  io.fields(device.bScmWofCalibSucceeded, device.scmWof_thresh, device.scmWoeWof2_thresh, device.scmWoeWof2_threshz1);
}

uint64_t totalBufferSize(scsCalParams_t& block) {
  // Eight 32-bit sizes read from a backup could wrap a 32-bit sum and slip past the length check.
  uint64_t total = 0;
  for (const CalBuffer& buffer : buffersOf(block)) total += buffer.size;
  return total;
}

pal::MutableBytes bytesOf(scsFwVersion_t& version) { return {reinterpret_cast<uint8_t*>(&version), sizeof(version)}; }

// Calibration values suit only the very sensor that they were found on.
qebResult_t checkHeader(pal::Log& log, pal::ByteReader& in, const scsSensorDevice_t& device) {
  constexpr qebResult_t kRejected = QEB_RESULT_GEN_UNEXPECTED_FORMAT;
  // The length is tested first, so the word is read only if it is there. Passing also means that
  // the whole image is present, and walkImage needs no check of its own.
  if (in.remaining() < kFixedSize || in.u32() != kHeaderLength) {
    return log.warn(kRejected, "Incorrect Cal data header is provided\n");
  }
  if (const uint32_t format = in.u32(); format != kFormatVersion) {
    return log.warn(kRejected, "Cal data version mismatch (%d)\n", format);
  }
  if (const uint32_t flexId = in.u32(); flexId != device.flexId) {
    return log.warn(kRejected, "Cal data flexId mismatch (%d)\n", flexId);
  }

  scsFwVersion_t version{};
  in.copyTo(bytesOf(version));
  in.skip(1);
  // A device without a version record has no serial number to compare, so the backup is accepted.
  if (!device.pFwVersion || std::ranges::equal(version.serialNumber, device.pFwVersion->serialNumber))
    return QEB_RESULT_OK;
  const uint8_t* stored = version.serialNumber;
  const uint8_t* own = device.pFwVersion->serialNumber;
  log.warn("Cal data sensor serial number mismatch.\n");
  log.warn("FwVer: %d.%02d, SerNum : %02X%02X%02X%02X%02X%02X \n", version.major, version.minor, stored[0], stored[1],
           stored[2], stored[3], stored[4], stored[5]);
  return log.warn(kRejected, "Expected SerNum : %02X%02X%02X%02X%02X%02X \n", own[0], own[1], own[2], own[3], own[4],
                  own[5]);
}

}  // namespace

qebResult_t scsSensorCalResultsBackup(scsSensor_t* hSensor, qebBlobData_s* pBlob) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pBlob == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  if (device->calParams == nullptr)
    return trace.warn(QEB_RESULT_SENSOR_NOT_CALIBRATED, "The calibration context is NULL\n");
  scsCalParams_t& block = *device->calParams;
  QEB_TRY(trace, requireRoom(*pBlob, static_cast<uint32_t>(kFixedSize + totalBufferSize(block) + kTrailerSize)));

  pal::ByteWriter out{pal::bytesOf(*pBlob)};
  // A local copy, because bytesOf needs an object that it can refer to.
  scsFwVersion_t version = fwVersionOf(*device);
  out.u32(kHeaderLength).u32(kFormatVersion).u32(device->flexId).bytes(bytesOf(version)).zeros(1);
  walkImage(Storing{out}, block);
  // Nothing marks where one buffer ends; a restore splits them by the sizes in the image, in this
  // same order.
  for (const CalBuffer& buffer : buffersOf(block)) out.bytes(buffer.bytes());
  walkTrailer(Storing{out}, *device);
  pBlob->length = out.position();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorCalResultsRestore(scsSensor_t* hSensor, const qebBlobData_s* pBlob) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pBlob == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());

  // The calibration in force is given up only for a sound one.
  pal::ByteReader in{pal::bytesOf(*pBlob)};
  QEB_CHECK(checkHeader(trace, in, *device));
  // The handle frees the half-filled block on each early return below.
  pal::Handle<scsCalParams_t*, destroyCalParams> block{pal::make<scsCalParams_t>().release()};
  if (!block) return trace.outOfMemory();
  walkImage(Loading{in}, *block);
  // The stored count belongs to OTP records that the backup does not carry.
  block->otpTagCount = 0;
  block->restored = true;
  // The sizes come from the image just read. Buffers of 40 and 60 bytes, for example, need 125
  // bytes here; surplus bytes are accepted.
  if (in.remaining() < totalBufferSize(*block) + kTrailerSize) {
    return trace.warn(QEB_RESULT_GEN_UNEXPECTED_FORMAT, "Incorrect Cal data is provided\n");
  }

  for (const CalBuffer& buffer : buffersOf(*block)) {
    pal::Buffer<> contents;
    if (buffer.size != 0 && contents.assign(in.bytes(buffer.size)) != QEB_RESULT_OK) return trace.outOfMemory();
    buffer.replace(std::move(contents));
  }
  // This writes straight into the device, so it waits until nothing can fail any more. The old
  // block is then swapped out and freed.
  walkTrailer(Loading{in}, *device);
  destroyCalParams(std::exchange(device->calParams, block.release()));
  return trace.leave(QEB_RESULT_OK);
}
