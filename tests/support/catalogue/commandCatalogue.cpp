#include "tests/support/catalogue/commandCatalogue.h"

#include "scs/protocol/scsAppCommands.h"
#include "scs/protocol/scsDbCommands.h"
#include "scs/protocol/scsEventCommands.h"
#include "scs/protocol/scsFrameCommands.h"
#include "scs/protocol/scsMatchCommands.h"
#include "scs/protocol/scsModuleInfoCommands.h"
#include "scs/protocol/scsOwnershipCommands.h"
#include "scs/protocol/scsStorageCommands.h"
#include "scs/protocol/scsSystemCommands.h"
#include "scs/protocol/scsWofCommands.h"

namespace test {
namespace {

using Case = CommandCase;
using Sensor = scsSensor_t*;

constexpr uint8_t kData[] = {0xAA, 0xBB, 0xCC};
const qebBlobData_s kBlob = pal::blobOf(kData);

// Runs a call on a blob, and notes the blob's length if that has changed.
qebResult_t withBlob(Outputs& out, uint32_t capacity, auto call) {
  qebBlobData_s blob = out.buffer(capacity);
  const qebResult_t result = call(&blob);
  if (blob.length != capacity) out.note({blob.length, capacity});
  return result;
}

// Runs a call on a zeroed record, and then `after`.
template <typename Record>
qebResult_t withRecord(Record record, auto call, auto after) {
  const qebResult_t result = call(&record);
  after(record);
  return result;
}

const std::vector<Case> kSystemCases = {
    {"GetVersion",
     [](Sensor s, Outputs& o) { return scsSensorGetVersion(s, o.add<scsFwVersion_t>()); },
     "01",
     38,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223",
     {"000102030405060708090a0b0c0d0e0f1011121314151617232021"}},
    {"Patch", [](Sensor s, Outputs&) { return scsSensorDownloadPatch(s, 9, &kBlob); }, "06 aabbcc", 34},
    {"BootLoaderPatch", [](Sensor s, Outputs&) { return scsSensorDownloadBootLoaderPatch(s, &kBlob); }, "7d aabbcc", 2},
    {"Peek",
     [](Sensor s, Outputs& o) { return scsSensorPeek(s, 0x80002080, 4, o.add<uint32_t>()); },
     "07 80200080 04",
     6,
     "78563412",
     {"78563412"}},
    {"Poke", [](Sensor s, Outputs&) { return scsSensorPoke(s, 0x8000205C, 7, 4); }, "08 5c200080 07000000 04", 2},
    {"IdleTimerOn", [](Sensor s, Outputs&) { return scsSensorSetIdleTimer(s, 1); }, "57 e803", 2},
    {"IdleTimerOff", [](Sensor s, Outputs&) { return scsSensorSetIdleTimer(s, 2); }, "57 0000", 2},
    {"StartInfo",
     [](Sensor s, Outputs& o) {
       uint8_t types[2] = {};
       uint32_t words[3] = {};
       const auto result = scsSensorGetStartInfo(s, types, types + 1, words, words + 1, words + 2, o.add<uint32_t>(13));
       o.note({types[0], types[1], words[0], words[1], words[2]});
       return result;
     },
     "19",
     68,
     "01 02 03000000 04000000 05000000" + repeated("06", 52),
     {"1 2 3 4 5", repeated("06", 52)}},
    {"ResetOwnership", [](Sensor s, Outputs&) { return scsSensorResetOwnership(s, 1, 2); }, "10" + repeated("00", 97),
     2},
    {"TakeOwnership",
     [](Sensor s, Outputs& o) {
       s->pSensorDevice->bHostKeyOwnership = 0;
       return withRecord(
           qebBlobData_s{},
           [&](auto* reply) {
             return scsSensorTakeOwnershipWithKeysEx(s, kData, kData, kData, kData, 3, kData, 1, reply);
           },
           [&](auto reply) { o.take(reply); });
     },
     "4f 00000000",
     298,
     "02000000 0102",
     {"0102"},
     {"ffffffff 0102"}},
    {"Certificates",
     [](Sensor s, Outputs& o) {
       uint8_t* rsa = o.add(520);
       return scsSensorGetCertificateEx(s, o.add<uint32_t>(), rsa, o.add(400));
     },
     "50",
     926,
     "01000000" + repeated("02", 520) + repeated("03", 400),
     {"01000000", repeated("02", 520), repeated("03", 400)}},
    {"SecureWrap",
     [](Sensor s, Outputs& o) { return scsSensorSecureWrap(s, 1, kData, 3, o.add(1024), o.add<uint16_t>()); },
     "6e 0100 0300 aabbcc",
     1028,
     "0200 1020",
     {"0200", "1020"},
     {"0104" + repeated("00", 1025)}},
    {"AppRequest",
     [](Sensor s, Outputs& o) { return scsSensorAppRequest(s, 0x10203, 0, kData, o.add<uint32_t>(), o.add(3072)); },
     "73 0302 0000",
     3076,
     "0200 1020",
     {"02000000", "1020"},
     {"010c" + repeated("00", 3073)}},
};

const std::vector<Case> kCaptureCases = {
    {"StopPrint", [](Sensor s, Outputs&) { return scsSensorAbortFingerprint(s); }, "04", 2},
    {"Flush", [](Sensor s, Outputs&) { return scsSensorFlushFpData(s); }, "52", 2},
    {"FrameFinish", [](Sensor s, Outputs&) { return scsSensorFrameFinish(s); }, "81", 2},
    {"FpData",
     [](Sensor s, Outputs& o) { return withBlob(o, 4, [&](auto* b) { return scsSensorReadFpData(s, b); }); },
     "51 04000000",
     10,
     "02000000 010203",
     {"2 4", "0102"},
     {"05000000 0102030405"},
     0},
    {"RawFpData",
     [](Sensor s, Outputs& o) { return withBlob(o, 4, [&](auto* b) { return scsSensorReadLineAvgRawFpData(s, b); }); },
     "78 04000000",
     10,
     "ffffffff 010203",
     {"3 4", "010203"},
     {"05000000 0102030405"},
     0},
    {"AcquireBaseline", [](Sensor s, Outputs&) { return scsSensorFrameAcquire(s, 3, 4, 0x102); },
     "80 02000000 02010000", 2},
    {"AcquireSelected", [](Sensor s, Outputs&) { return scsSensorFrameAcquire(s, 0, 4, 1); },
     "80 00000000 01000000 01000008 01010100", 2},
    {"AcquireOnFinger", [](Sensor s, Outputs&) { return scsSensorFrameAcquire(s, 1, 6, 0); },
     "80 01000000 00000000 01000008 01010000", 2},
    {"AcquireOtherMode", [](Sensor s, Outputs&) { return scsSensorFrameAcquire(s, 1, 5, 0); },
     "80 01000000 00000000 01000008 00000000", 2},
    {"FrameRead",
     [](Sensor s, Outputs& o) {
       s->pSensorDevice->frameNumber = 0x102;
       return withBlob(o, 4, [&](auto* b) { return scsSensorFrameRead(s, b, o.add<uint32_t>(), o.add<uint16_t>()); });
     },
     "7f 0201 0000 ffff 0300",
     14,
     "0300 9999 0700 9999 0102",
     {"2 4", "0102", "01000000", "0700"},
     {"0000000000000000 0102030405"},
     8},
    {"FrameStream",
     [](Sensor s, Outputs& o) {
       uint32_t words[3] = {};
       const auto result = withBlob(o, 70000, [&](auto* b) {
         return scsSensorFrameStream(s, b, words, words + 1, o.add<uint16_t>(), words + 2);
       });
       o.note({words[0], words[1], words[2]});
       return result;
     },
     "8b 7011",
     4478,
     "05000000 99999999 0200 0700 0102",
     {"2 70000 1 0 5", "0102", "0700"},
     {},
     12},
    {"FrameDimension",
     [](Sensor s, Outputs& o) { return scsSensorFrameDimensionGet(s, o.add<scsFrameDimension_t>()); },
     "82 000000000000 0207",
     34,
     repeated("99", 12) + "010002000300040005000600070008000900",
     {"010003000200040005000700060008000900"}},
    {"LnaBaseline",
     [](Sensor s, Outputs& o) {
       return withRecord(
           qebBlobData_s{}, [&](auto* b) { return scsSensorLnaBlGet(s, b); }, [&](auto b) { o.take(b); });
     },
     "82 000000000000 0202",
     16142,
     repeated("99", 12) + "0102",
     {"0102"},
     {},
     0},
    {"FingerStatus",
     [](Sensor s, Outputs& o) { return scsSensorGetFingerStatus(s, o.add()); },
     "17",
     7,
     "02 99999999",
     {"02"},
     {},
     0},
    {"Statistics", [](Sensor s, Outputs&) { return scsSensorIfsStatsGet(s); }, "72", 306, repeated("01", 304)},
    {"EventConfig",
     [](Sensor s, Outputs& o) {
       constexpr uint8_t kTypes[] = {33, 2};
       return scsSensorEventConfig(s, kTypes, 2, o.add<scsEventConfig_t>());
     },
     "86" + repeated("06" + repeated("00", 15), 2) + "00000000",
     66,
     repeated("99", 32) + "01010101" + repeated("99", 16) + "02020202 03030303 0404 0505",
     {"01010101020202020303030304040505"}},
    {"EventsOff",
     [](Sensor s, Outputs& o) { return scsSensorEventConfig(s, nullptr, 0, o.add<scsEventConfig_t>()); },
     "86" + repeated("00", 32) + "04000000",
     66,
     repeated("01", 64),
     {repeated("01", 16)}},
    {"EventRead",
     [](Sensor s, Outputs& o) {
       s->pSensorDevice->eventNumber = 0x1234;
       uint32_t count = 2;
       const auto result = scsSensorEventRead(s, o.add<scsEventRecord_t>(2), &count, o.add<uint32_t>());
       o.note({2 - count});
       return result;
     },
     "87 3412 0200",
     30,
     "0100 0a00 02999999 07000000 99999999",
     {"1", "02eeeeee07000000", "09000000"},
     {"0300 0300" + repeated("00", 36)}},
    {"WofStatus",
     [](Sensor s, Outputs& o) {
       uint8_t* bytes = o.add(2);
       return scsSensorWofStatusGet(s, bytes, bytes + 1);
     },
     "77",
     10,
     "010203",
     {"0203"},
     {},
     0},
    {"Autorestarts",
     [](Sensor s, Outputs& o) { return scsSensorAutorestartStatusGet(s, o.add()); },
     "7b",
     6,
     "04",
     {"04"},
     {},
     0},
};

const std::vector<Case> kStorageCases = {
    {"StorageInfo",
     [](Sensor s, Outputs& o) {
       return withRecord(
           scsStorageInfo_t{}, [&](auto* info) { return scsSensorStorageInfoGet(s, info); },
           [&](auto info) {
             o.note({info.manufacturerId, info.memoryType, info.unitSize, info.unitCount});
             o.take({info.partitionCount * 12, reinterpret_cast<uint8_t*>(info.pPartitions)});
           });
     },
     "3e",
     136,
     "0100 0200 0300 0400 0500 0600 0100 0102030405060708090a0b0c",
     {"1 2 3 5 0102030405060708090a0b0c"},
     {repeated("ff", 134)}},
    {"Format", [](Sensor s, Outputs&) { return scsSensorStoragePartFormat(s, 5); }, "3f 05", 2},
    {"Read",
     [](Sensor s, Outputs& o) { return scsSensorStoragePartRead(s, 2, 1, 0x100, 4, o.add<uint32_t>(), o.add(4)); },
     "40 02 01 0000 00010000 04000000",
     12,
     "02000000 9999 0102",
     {"02000000", "0102"},
     {"05000000 0000 0102030405"}},
    {"Write",
     [](Sensor s, Outputs& o) { return scsSensorStoragePartWrite(s, 2, 1, 0x100, 3, kData, o.add<uint32_t>()); },
     "41 02 01 0000 00010000 03000000 aabbcc",
     6,
     "03000000",
     {"03000000"}},
    {"Validate", [](Sensor s, Outputs&) { return scsSensorStorageFWPartValidate(s, kData, 2, 1, 3); },
     "42 02 01 0300 aabbcc", 2},
    {"FwPartInfo",
     [](Sensor s, Outputs& o) {
       return withRecord(
           scsFwPartInfo_t{.entryBytes = 24, .pEntries = o.add(24)},
           [&](auto* info) { return scsSensorStorageFWPartInfoGet(s, 2, info); },
           [&](auto r) {
             o.note({r.major, r.minor, r.build, r.entryCount, 24 - r.entryBytes});
           });
     },
     "43 02",
     252,
     "0100 0200 0100 03000000" + repeated("07", 12),
     {"1 2 3 1 12", repeated("07", 12)},
     {repeated("ff", 250)}},
    {"OtpTags",
     [](Sensor s, Outputs& o) {
       uint32_t count = 0;
       scsOtpRomTag_t* tags = nullptr;
       const auto result = scsSensorOtpRomTagFind(s, 1, 14, 3, 2, 0x04030201, o.add<uint32_t>(), &count, &tags);
       for (scsOtpRomTag_t& tag : std::span{tags, count}) {
         o.note({tag.tagWord, tag.tagByte, tag.extendedTag});
         o.take({tag.length, tag.pData});
       }
       pal::deallocate(tags);
       return result;
     },
     "6f 01 0e 03 02 01020304",
     4140,
     "09000000 02000000  01000000 0500 02 99 03000000 0102030405 999999  04000000 0100 05 99 06000000 07",
     {"1 2 3 0102030405 4 5 6 07", "09000000"},
     {"00000000 56555515" + repeated("00", 24)}},
    {"Iota",
     [](Sensor s, Outputs& o) {
       return withRecord(
           qebBlobData_s{}, [&](auto* b) { return scsSensorIotaRead(s, b, 9, 1); }, [&](auto b) { o.take(b); });
     },
     "8e 0900 0300" + repeated("00", 12),
     65542,
     "01000000 07",
     {"07"},
     {"ffffffff 07"}},
    {"CustomerId",
     [](Sensor s, Outputs& o) {
       auto* ids = o.add<uint32_t>(2);
       return scsSensorCustidGet(s, ids, ids + 1);
     },
     "75",
     10,
     "0102030405060708",
     {"0102030405060708"}},
};

const std::vector<Case> kDatabaseCases = {
    {"DbInfo",
     [](Sensor s, Outputs& o) {
       return withRecord(
           scsDbInfo_t{.entries = o.buffer(4)}, [&](auto* r) { return scsSensorDbInfoGet(s, r); },
           [&](auto r) {
             o.note({r.header[1], r.values[3], r.trailer, r.entryCount, 4 - r.entries.length});
           });
     },
     "45",
     66,
     "0100 0200 03000000 04000000 05000000 06000000 0700 0100 0809",
     {"2 6 7 1 2", "0809"}},
    {"DbObjectInfo",
     [](Sensor s, Outputs& o) {
       return withRecord(
           scsDbObjectInfo_t{.entries = o.buffer(4)}, [&](auto* r) { return scsSensorDbObjectInfoGet(s, 0x10203, r); },
           [&](auto r) {
             o.note({r.header[0], r.header[3], r.entryCount});
           });
     },
     "46 0302",
     214,
     "0100 0200 0300 0400 01000000 05060708",
     {"1 4 1", "05060708"},
     {"0100020003000400 01000040 05060708"}},
    {"DbObjectData",
     [](Sensor s, Outputs& o) {
       return withRecord(
           scsDbObject_t{.data = o.buffer(4)}, [&](auto* r) { return scsSensorDbObjectDataGet(s, 7, r); },
           [&](auto r) {
             o.note({r.header[0], r.header[2], r.dataLength});
           });
     },
     "49 0700",
     16396,
     "0100 0200 0300 0200 9999 0506",
     {"1 3 2", "0506"}},
    {"DbCreate",
     [](Sensor s, Outputs& o) { return scsSensorDbObjectCreate(s, 1, 2, 3, 3, kData, o.add<uint32_t>()); },
     "47 0100 0200 0300 0300 aabbcc",
     4,
     "0102",
     {"01020000"}},
    {"DbRestore",
     [](Sensor s, Outputs& o) { return scsSensorDbObjectRestore(s, 3, 1, kData, o.add<uint16_t>()); },
     "4c 03000000 0100 0000 aabbcc",
     4,
     "0102",
     {"0102"}},
    {"DbDelete", [](Sensor s, Outputs&) { return scsSensorDbObjectDelete(s, 7); }, "48 0700", 2},
    {"DbUserById",
     [](Sensor s, Outputs& o) {
       return withRecord(
           scsDbUserInfo_t{.partA = o.buffer(8), .partB = o.buffer(16), .partC = o.buffer(1)},
           [&](auto* r) { return scsSensorDbUserInfoGet(s, 5, 6, 3, kData, r); },
           [&](auto r) {
             o.note({r.header, r.countA, r.countB, r.lengthC});
           });
     },
     "4a 0500 0600 0300 000000",
     458,
     "0900 0100 0200 0100" + repeated("0a", 8) + repeated("0b", 16) + "0c",
     {"9 1 2 1", repeated("0a", 8), repeated("0b", 16), "0c"}},
    {"DbContainerByName",
     [](Sensor s, Outputs& o) {
       return withRecord(
           scsDbUserContainerInfo_t{.partA = o.buffer(4), .partB = o.buffer(2)},
           [&](auto* r) { return scsSensorDbContainerInfoGet(s, 0, 3, kData, r); },
           [&](auto r) {
             o.note({r.header, r.countA, r.lengthB});
           });
     },
     "4b 0000 0300 aabbcc",
     218,
     "0900 0100 0200 9999 0a0a0a0a 0b0b",
     {"9 1 2", "0a0a0a0a", "0b0b"}},
    {"DbParamGet",
     [](Sensor s, Outputs& o) { return scsSensorDbSystemParamGet(s, kData, 3, o.add<uint16_t>(), o.add<char>(512)); },
     "4d 0300 aabbcc",
     516,
     "0300 686900",
     {"0300", "686900"},
     {"0200 686900", "0102" + repeated("41", 512) + "00"}},
    {"DbParamSet", [](Sensor s, Outputs&) { return scsSensorDbSystemParamSet(s, kData, kData + 2, 2, 1); },
     "4e 0200 0100 aabb cc", 2},
};

const std::vector<Case> kMatchCases = {
    {"AuthStart",
     [](Sensor s, Outputs& o) {
       return scsSensorAuthSessionStart(s, 1, 0x102, 0x10003, 4, 5, 3, kData, o.add<uint32_t>());
     },
     "5e 01 02 0300 0400 0500 03000000 aabbcc",
     6,
     "01020304",
     {"01020304"}},
    {"AuthStatus",
     [](Sensor s, Outputs& o) {
       auto* words = o.add<uint16_t>(2);
       return scsSensorAuthSessionStatusGet(s, 0, 7, words, words + 1, o.add<scsMocStatInfo_t>());
     },
     "5f 07000000",
     7,
     "0100 0200 00",
     {"01000200"}},
    {"AuthStatistics",
     [](Sensor s, Outputs& o) {
       auto* words = o.add<uint16_t>(2);
       return scsSensorAuthSessionStatusGet(s, 1, 7, words, words + 1, o.add<scsMocStatInfo_t>());
     },
     "5f 07000000",
     23,
     "0100 0200 00" + repeated("0304", 7),
     {"01000200", repeated("0304", 7)}},
    {"AuthResult",
     [](Sensor s, Outputs& o) {
       auto* w = o.add<uint32_t>(5);
       auto* h = o.add<uint16_t>(3);
       uint8_t* pek = o.add(32);
       return scsSensorAuthSessionResultGet(s, 7, w, w + 1, w + 2, w + 3, h, h + 1, pek, w + 4, o.add(32), h + 2);
     },
     "60 07000000",
     162,
     "ffff 0100 0400 07000000 0900 0100 99 0300 0200 0500 0500 2000" + repeated("0a", 32) + "0800 0200 0600" +
         "0200 0300 999999 0400 2000" + repeated("0b", 32),  // a score of the wrong length ends the items
     {"0700000000000000000000002000000000000000", "000005000600", repeated("0a", 32)},
     {},
     2},
    {"AuthData",
     [](Sensor s, Outputs& o) {
       return scsSensorAuthSessionDataGet(s, 7, 64, 3, kData, o.add<uint16_t>(), o.add(4096));
     },
     "61 07000000 4000 0300 aabbcc",
     4100,
     "0200 0102",
     {"0200", "0102"},
     {"0110" + repeated("00", 4097)}},
    {"AuthFinish", [](Sensor s, Outputs&) { return scsSensorAuthSessionFinish(s, 7); }, "62 07000000", 2},
    {"EnrollStart",
     [](Sensor s, Outputs& o) { return scsSensorEnrollSessionStart(s, 0x1FF, o.add<uint32_t>()); },
     "68 eeeeeeee ff 000000",
     6,
     "01020304",
     {"01020304"}},
    {"EnrollStatus",
     [](Sensor s, Outputs& o) {
       auto* words = o.add<uint16_t>(2);
       return scsSensorEnrollSessionStatusGet(s, words, words + 1, o.add<scsStatusDbgInfo_t>());
     },
     "6a",
     47,
     "0100 0200 00 03000000 04000000" + repeated("05", 32),
     {"01000200", "03000000040000002000" + repeated("05", 32)}},
    {"EnrollStatusBare",
     [](Sensor s, Outputs& o) {
       auto* words = o.add<uint16_t>(2);
       return scsSensorEnrollSessionStatusGet(s, words, words + 1, o.add<scsStatusDbgInfo_t>());
     },
     "6a",
     47,
     "0100 0200 db",
     {"01000200", repeated("00", 10)}},
    {"EnrollFinish", [](Sensor s, Outputs&) { return scsSensorEnrollSessionFinish(s, 7); }, "69 07000000", 2},
    {"TemplateUpdate",
     [](Sensor s, Outputs& o) {
       auto* sizes = o.add<uint16_t>(2);
       uint8_t* updated = o.add(16644);
       return scsSensorTemplateUpdate(s, 3, kData, sizes, updated, sizes + 1, o.add(16588), nullptr, nullptr);
     },
     "6b aabbcc",
     16648,
     "ffff 0300 0100" + repeated("99", 53) + "0000 0100" + repeated("0a", 53) + "0100 0200" + repeated("99", 52) +
         "0b0b",
     {"39000200", "00000100" + repeated("0a", 53), "0b0b"},
     {},
     2},
};

}  // namespace

const std::vector<CommandCase>& commandCatalogue() {
  static const std::vector<Case> all = [] {
    std::vector<Case> joined;
    for (const auto* cases : {&kSystemCases, &kCaptureCases, &kStorageCases, &kDatabaseCases, &kMatchCases}) {
      joined.insert(joined.end(), cases->begin(), cases->end());
    }
    return joined;
  }();
  return all;
}

}  // namespace test
