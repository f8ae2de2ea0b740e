// The labels of every setup's fields, flags and fail ids. Stations match them as they stand, misspellings and all.
#include <type_traits>
#include <utility>

#include "joxSensorTest/common/qebSnsrTestFrameSections.h"
#include "joxSensorTest/scriptEngine/setupDoc.h"

namespace scriptEngine {
namespace {

using Row = joxSnsrTestSetupField_t;

// A row's kind follows from its member's type, so the two cannot disagree. Each family of kinds goes by size.
template <typename Member>
constexpr uint16_t kSizeRank = sizeof(Member) / 2;
template <typename Member>
constexpr uint16_t kDecimalKind = JOX_SETUP_FIELD_U8 + 2 * kSizeRank<Member> + std::is_signed_v<Member>;

#define DECIMAL(Setup, member, label) \
  { offsetof(Setup, member), kDecimalKind<decltype(Setup{}.member)>, nullptr, label }
#define HEX(Setup, member, label) \
  { offsetof(Setup, member), JOX_SETUP_FIELD_HEX8 + kSizeRank<decltype(Setup::member)>, nullptr, label }
#define FLAGS(Setup, names) \
  { offsetof(Setup, flags), JOX_SETUP_FIELD_FLAGS8 + kSizeRank<decltype(Setup::flags)>, names, "Flags" }

constexpr Row failIds(const char* title, const joxSnsrTestFailIdName_t* names) {
  return {0, JOX_SETUP_FIELD_FAIL_IDS, names, title};
}

constexpr Row kEnd{0, JOX_SETUP_FIELD_END};
constexpr joxSnsrTestFlagName_t kNoFlags[] = {{}};

constexpr joxSnsrTestFailIdName_t kSensorTypeFailIds[] = {{1, "Get Device Information"},
                                                          {2, "Get Driver Version"},
                                                          {3, "Get Firmware Information"},
                                                          {4, "Memory Allocation"},
                                                          {}};
constexpr Row kSensorTypeFields[] = {
    failIds("Sensor Info", kSensorTypeFailIds),
    kEnd,
};

using LayerId = qebSnsrTestLayIdSetup_t;
constexpr joxSnsrTestFlagName_t kLayerIdFlags[] = {{0x1, "Use Kelto Registers"}, {}};
constexpr joxSnsrTestFailIdName_t kLayerIdFailIds[] = {{1, "Peek Cmd"}, {2, "Poke Cmd"}, {3, "CRC Calculation"}, {}};
constexpr Row kLayerIdFields[] = {
    FLAGS(LayerId, kLayerIdFlags),
    HEX(LayerId, readMask, "Read Mask"),
    HEX(LayerId, crcMask, "CRC Mask"),
    failIds("Layer Id", kLayerIdFailIds),
    kEnd,
};

using Otp = qebSnsrTestOtpSetup_t;
constexpr joxSnsrTestFlagName_t kOtpFlags[] = {{0x1, "Read Boot0"},
                                               {0x2, "Read Sector0"},
                                               {0x4, "Read Boot1"},
                                               {0x8, "Read Sector1"},
                                               {0x10, "Read HPF Baseline Tag"},
                                               {0x20, "Read PGA Offset Tag"},
                                               {0x40, "Read LNA Offset Tag"},
                                               {0x80, "Use Patch"},
                                               {0x100, "Verify BCH Tag"},
                                               {0x200, "Verify QCEK_IV security Tag"},
                                               {}};
constexpr joxSnsrTestFailIdName_t kOtpFailIds[] = {{1, "Boot0 Read"},
                                                   {2, "Boot1 Read"},
                                                   {3, "Sector0 Read"},
                                                   {4, "Sector1 Read"},
                                                   {5, "Unknonw Check Command"},
                                                   {6, "Check Command"},
                                                   {7, "Memory Allocation"},
                                                   {8, "Load Patch"},
                                                   {9, "Unload Patch"},
                                                   {10, "Read OTP Tag"},
                                                   {}};
constexpr Row kOtpFields[] = {
    FLAGS(Otp, kOtpFlags),
    DECIMAL(Otp, patchId, "Patch Id"),
    DECIMAL(Otp, patchType, "Patch Type"),
    DECIMAL(Otp, checkCount, "Qnty Checks"),
    failIds("Check OTP Contents", kOtpFailIds),
    kEnd,
};

using Collection = qebSnsrTestCollFrmsSetup_t;
constexpr joxSnsrTestFlagName_t kCollectionFlags[] = {
    {0x1, "Collect Stimulus Data"},   {0x2, "Ignore Collection Error"},         {0x4, "Apply LIne Correction"},
    {0x80, "Calcualte Std.Dev."},     {0x40, "Line Average Before Std.Dev."},   {0x100, "Advanced Signal Processing"},
    {0x200, "Scale Raw Data"},        {0x400, "Scale Calculated Data"},         {0x1000, "Calculate Raw Average Frame"},
    {0x2000, "Save Get Print Cmd"},   {0x4000, "Use Saved Get Print Cmd"},      {0x10000, "Skip Calculation"},
    {0x20000, "Continue Collection"}, {0x40000, "Center Value = Total Frames"}, {}};
constexpr joxSnsrTestFailIdName_t kCollectionFailIds[] = {
    {1, "Memory Allocation"},      {2, "Fail Get GP Command"},       {3, "Find IR Parameter"},
    {4, "Find 2D Parameter"},      {5, "Find Interleave Parameter"}, {6, "Decimate Get Pring"},
    {7, "Get Frame Data"},         {8, "Missing Frame Data"},        {9, "Advanced Signal Processing"},
    {10, "Line Average"},          {11, "Calculate Average"},        {12, "Calculate Variance"},
    {13, "User Stopped"},          {14, "Find Start Parameter"},     {15, "Calculate Delta Frame"},
    {16, "Calculate Raw Average"}, {17, "No Saved Get Print"},       {}};
constexpr Row kCollectionFields[] = {
    FLAGS(Collection, kCollectionFlags),
    DECIMAL(Collection, getDataWaitTime, "Get Data Wait Time"),
    DECIMAL(Collection, discardFrames, "Initial Frames (Discard)"),
    DECIMAL(Collection, collectFrames, "Collected Frames"),
    DECIMAL(Collection, maxAttempts, "Max Frame Collection Attempts"),
    DECIMAL(Collection, centerValue, "Center Value"),
    DECIMAL(Collection, avStartPxl, "Av Start Pxl"),
    DECIMAL(Collection, avEndPxl, "Av End Pxl"),
    DECIMAL(Collection, corrStartPxl, "Corr Start Pxl"),
    DECIMAL(Collection, corrEndPxl, "Corr End Pxl"),
    DECIMAL(Collection, scaleMultiply, "Scale Multiply"),
    DECIMAL(Collection, scaleDivide, "Scale Divide"),
    DECIMAL(Collection, advProcStartPxl, "Adv.Proc. Start Pxl"),
    DECIMAL(Collection, advProcEndPxl, "Adv.Proc. End Pxl"),
    DECIMAL(Collection, stdDevScale, "Std.Dev. Scale"),
    failIds("Collect Frames", kCollectionFailIds),
    kEnd,
};

using Snr = qebSnsrTestSnrSetup_t;
constexpr joxSnsrTestFlagName_t kSnrFlags[] = {{0x1, "Baseline Correct Signal"},
                                               {0x2, "Line Correct Signal"},
                                               {0x4, "Save Signal Flag"},
                                               {0x10, "Calculate Signal Using Histogram"},
                                               {}};
constexpr joxSnsrTestFailIdName_t kSnrFailIds[] = {{1, "Memory Allocation"},       {2, "Missing No Stimulus Data"},
                                                   {3, "Missing Stimulus Data"},   {4, "Data Size Error"},
                                                   {5, "Baseline Correction"},     {6, "Line Correction"},
                                                   {7, "Calculate Signal"},        {8, "Calculate Noise"},
                                                   {10, "Calculate Line Std.Dev"}, {}};
constexpr Row kSnrFields[] = {
    FLAGS(Snr, kSnrFlags),
    DECIMAL(Snr, centerValueX10, "Center Value (x10)"),
    DECIMAL(Snr, avStartPxl, "Average Start Pxl"),
    DECIMAL(Snr, avEndPxl, "Average End Pxl"),
    DECIMAL(Snr, corrStartPxl, "Correction Start Pxl"),
    DECIMAL(Snr, corrEndPxl, "Correction End Pxl"),
    failIds("SNR", kSnrFailIds),
    kEnd,
};

using SnrZone = qebSnsrTestSnrZone_t;
constexpr joxSnsrTestFlagName_t kSnrZoneFlags[] = {{0x1, "Include Zone"}, {}};
constexpr Row kSnrZoneFields[] = {
    FLAGS(SnrZone, kSnrZoneFlags),
    DECIMAL(SnrZone, bounds.colStart, "Column Start"),
    DECIMAL(SnrZone, bounds.colEnd, "Column End"),
    DECIMAL(SnrZone, bounds.rowStart, "Row Start"),
    DECIMAL(SnrZone, bounds.rowEnd, "Row End"),
    DECIMAL(SnrZone, trimPercentLow, "Trim Percent Low"),
    DECIMAL(SnrZone, trimPercentHigh, "Trim Percent High"),
    kEnd,
};

using RxSpread = qebSnsrTestRxStdDev_t;
constexpr Row kRxSpreadFields[] = {
    FLAGS(RxSpread, kNoFlags),
    DECIMAL(RxSpread, firstRow, "First Row"),
    DECIMAL(RxSpread, lastRow, "Last Row"),
    DECIMAL(RxSpread, firstCol, "First Column"),
    DECIMAL(RxSpread, lastCol, "Last Column"),
    kEnd,
};

using WhiteNoise = qebSnsrTestWhiteNoiseSetup_t;
constexpr joxSnsrTestFailIdName_t kWhiteNoiseFailIds[] = {{1, "Memory Allocation"},
                                                          {2, "Missing No Stimulus Data"},
                                                          {3, "Data Size Error"},
                                                          {4, "Calculate Area Statistics"},
                                                          {}};
constexpr Row kWhiteNoiseFields[] = {
    FLAGS(WhiteNoise, kNoFlags),
    failIds("White Noise", kWhiteNoiseFailIds),
    kEnd,
};

using WhiteNoiseZone = qebSnsrTestWhiteNoiseZone_t;
constexpr joxSnsrTestFlagName_t kWhiteNoiseZoneFlags[] = {{0x1, "Include Zone"}, {}};
constexpr Row kWhiteNoiseZoneFields[] = {
    FLAGS(WhiteNoiseZone, kWhiteNoiseZoneFlags),          DECIMAL(WhiteNoiseZone, bounds.colStart, "Column Start"),
    DECIMAL(WhiteNoiseZone, bounds.colEnd, "Column End"), DECIMAL(WhiteNoiseZone, bounds.rowStart, "Row Start"),
    DECIMAL(WhiteNoiseZone, bounds.rowEnd, "Row End"),    kEnd,
};

using RomChecksum = qebSnsrTestRomChcksumSetup_t;
constexpr joxSnsrTestFailIdName_t kRomChecksumFailIds[] = {{1, "Memory Allocation"},
                                                           {2, "Load Patch"},
                                                           {3, "Bad Check Command"},
                                                           {4, "Execute Cmd"},
                                                           {5, "Execute Cmd FW"},
                                                           {6, "Unload Patch"},
                                                           {}};
constexpr Row kRomChecksumFields[] = {
    DECIMAL(RomChecksum, checkCmd, "Check Cmd"),
    DECIMAL(RomChecksum, patchId, "Patch Id"),
    DECIMAL(RomChecksum, patchType, "Patch Type"),
    failIds("ROM Checksum", kRomChecksumFailIds),
    kEnd,
};

using Baseline = qebSnsrTestBaselineFrmSetup_t;
constexpr joxSnsrTestFlagName_t kBaselineFlags[] = {{0x1, "Use Raw Frame Average"}, {0x2, "Skip Pxl Noise Check"}, {}};
constexpr joxSnsrTestFailIdName_t kBaselineFailIds[] = {{1, "Memory Allocation"},
                                                        {2, "No Stimulus Data Missing"},
                                                        {4, "Calculate Pegged/Floored"},
                                                        {5, "Calculate Pixel Fails"},
                                                        {6, "Calculate Pixel Noise"},
                                                        {7, "Calculate Line Noise"},
                                                        {}};
constexpr Row kBaselineFields[] = {
    FLAGS(Baseline, kBaselineFlags),
    DECIMAL(Baseline, bounds.colStart, "Column Start"),
    DECIMAL(Baseline, bounds.colEnd, "Column End"),
    DECIMAL(Baseline, bounds.rowStart, "Row Start"),
    DECIMAL(Baseline, bounds.rowEnd, "Row End"),
    DECIMAL(Baseline, highThreshold, "High Threshold"),
    DECIMAL(Baseline, lowThreshold, "Low Threshold"),
    DECIMAL(Baseline, maxRowFails, "Max Row Fails"),
    DECIMAL(Baseline, maxColFails, "Max Column Fails"),
    DECIMAL(Baseline, maxCsctFails, "Max Consecutive Fails"),
    DECIMAL(Baseline, maxCsctGroups, "Max Consecutive Groups"),
    DECIMAL(Baseline, maxRowStdDev, "Max Row Std.Dev."),
    DECIMAL(Baseline, maxColStdDev, "Max Column Std.Dev."),
    DECIMAL(Baseline, noiseThreshold, "Noise Threshold"),
    failIds("Baseline Frame", kBaselineFailIds),
    kEnd,
};

using PixelResponse = qebSnsrTestPxlResponseSetup_t;
constexpr joxSnsrTestFlagName_t kPixelResponseFlags[] = {{0x1, "Use Raw Frame"}, {0x2, "Use Signal Frame"}, {}};
constexpr joxSnsrTestFailIdName_t kPixelResponseFailIds[] = {{1, "Memory Allocation"},
                                                             {2, "No Stimulus Data Missing"},
                                                             {3, "Stimulus Data Missing"},
                                                             {5, "Check Pxl Response Call"},
                                                             {}};
constexpr Row kPixelResponseFields[] = {
    FLAGS(PixelResponse, kPixelResponseFlags),
    DECIMAL(PixelResponse, bounds.colStart, "Column Start"),
    DECIMAL(PixelResponse, bounds.colEnd, "Column End"),
    DECIMAL(PixelResponse, bounds.rowStart, "Row Start"),
    DECIMAL(PixelResponse, bounds.rowEnd, "Row End"),
    DECIMAL(PixelResponse, threshold, "Threshold"),
    DECIMAL(PixelResponse, maxRowFails, "Max Row Fails"),
    DECIMAL(PixelResponse, maxColFails, "Max Column Fails"),
    DECIMAL(PixelResponse, maxCsctFails, "Max Consecutive Fails Ok"),
    DECIMAL(PixelResponse, maxCsctGroups, "Max Consecutive Fail Groups Ok"),
    DECIMAL(PixelResponse, pxlMultiply, "Pxl Multiply"),
    DECIMAL(PixelResponse, pxlDivide, "Pxl Divide"),
    DECIMAL(PixelResponse, centerValue, "Center Value"),
    failIds("Pixel Response", kPixelResponseFailIds),
    kEnd,
};

using PixelUniformity = qebSnsrTestPxlUniformSetup_t;
constexpr joxSnsrTestFlagName_t kPixelUniformityFlags[] = {{0x1, "Use Raw Frame"}, {}};
constexpr joxSnsrTestFailIdName_t kPixelUniformityFailIds[] = {{1, "Memory Allocation"},
                                                               {2, "No Stimulus Data Missing"},
                                                               {4, "Calculate Difference Frame"},
                                                               {5, "Calculate Uniformity"},
                                                               {}};
constexpr Row kPixelUniformityFields[] = {
    FLAGS(PixelUniformity, kPixelUniformityFlags),         DECIMAL(PixelUniformity, bounds.colStart, "Column Start"),
    DECIMAL(PixelUniformity, bounds.colEnd, "Column End"), DECIMAL(PixelUniformity, bounds.rowStart, "Row Start"),
    DECIMAL(PixelUniformity, bounds.rowEnd, "Row End"),    DECIMAL(PixelUniformity, thresholdX10, "Threshold x10"),
    failIds("Pixel Uniformity", kPixelUniformityFailIds),  kEnd,
};

using AtePatch = qebSnsrTestAtePatchSetup_t;
constexpr joxSnsrTestFlagName_t kAtePatchFlags[] = {{0x1, "Save Data To Ctx"},     {0x2, "Unload Patch"},
                                                    {0x4, "Soft Reset"},           {0x10, "Run Only Execution"},
                                                    {0x20, "Read Only Execution"}, {}};
constexpr joxSnsrTestFailIdName_t kAtePatchFailIds[] = {{1, "Memory Allocation"},
                                                        {2, "Load Patch"},
                                                        {3, "Run Call"},
                                                        {4, "Run Cmd Fw Error"},
                                                        {5, "Get Results Call"},
                                                        {6, "Get Results Fw Error"},
                                                        {7, "Unload Patch"},
                                                        {8, "Reset"},
                                                        {}};
constexpr Row kAtePatchFields[] = {
    FLAGS(AtePatch, kAtePatchFlags),
    DECIMAL(AtePatch, patchId, "Patch Id"),
    DECIMAL(AtePatch, patchType, "Patch Type"),
    DECIMAL(AtePatch, runWaitMs, "Run Wait Time"),
    DECIMAL(AtePatch, resetWaitMs, "Reset Wait Time"),
    DECIMAL(AtePatch, replyDataLength, "Reply Data Length"),
    HEX(AtePatch, statusAndMask, "Status AND Mask"),
    DECIMAL(AtePatch, checkCount, "Qnty Checks"),
    failIds("Ate Patch", kAtePatchFailIds),
    kEnd,
};

using PatchCheck = qebSnsrTestPatchCheck_t;
constexpr Row kPatchCheckFields[] = {
    DECIMAL(PatchCheck, position, "Position"),
    HEX(PatchCheck, andMask, "AND Mask"),
    DECIMAL(PatchCheck, shift, "Left Shift Bits"),
    kEnd,
};

using AutoRun = qebSnsrTestAutoRunPatchSetup_t;
constexpr joxSnsrTestFlagName_t kAutoRunFlags[] = {{0x1, "Unload Patch Start"},
                                                   {0x2, "Unload Patch End"},
                                                   {0x4, "OTP Diagnostic Patch"},
                                                   {0x8, "Skip FW Reply Check"},
                                                   {}};
constexpr joxSnsrTestFailIdName_t kAutoRunFailIds[] = {{1, "Memory Allocation"},
                                                       {2, "Unload Patch"},
                                                       {3, "Get Patch Information"},
                                                       {4, "Load Patch"},
                                                       {5, "FW Fail"},
                                                       {6, "Wrong Qnty of Tests"},
                                                       {}};
constexpr Row kAutoRunFields[] = {
    FLAGS(AutoRun, kAutoRunFlags),
    DECIMAL(AutoRun, patchId, "Patch Id"),
    DECIMAL(AutoRun, patchType, "Patch Type"),
    DECIMAL(AutoRun, replyDataLength, "Reply Data Length"),
    HEX(AutoRun, statusAndMask, "Status AND Mask"),
    DECIMAL(AutoRun, checkCount, "Qnty Checks"),
    failIds("Auto-Run Patch", kAutoRunFailIds),
    kEnd,
};

using PixelCal = qebSnsrTestPxlPxlGpSetup_t;
constexpr joxSnsrTestFlagName_t kPixelCalFlags[] = {
    {0x1, "Apply LNA Offset OTP to Ln Up (Left)"},
    {0x2, "Apply LNA Offset OTP to Ln Up (Right)"},
    {0x4, "Apply PGA Offset OTP to Ln Up (Left)"},
    {0x8, "Apply PGA Offset OTP to Ln Up (Right)"},
    {0x100, "Skip All Per-Pixel Calibration"},
    {0x200, "Use Kelto2 Variant 1 Ln Up Logic"},
    {0x400, "Use Kelto2 Variant 2 Ln Up Logic"},
    {0x800, "Trimming additional commands from Getprint when copying to Saved GetPrint"},
    {0x1000, "Ignore Collection Error"},
    {0x10000, "Get Per-Pixel Correction Data"},
    {0x20000, "Use Per-Pixel Cal Fine Tune"},
    {0x40000, "Calculate PPC Comparison Score (OTP vs Cal)"},
    {0x80000, "Calculate Score use subtract DC method"},
    {0x200000, "Calculate Score use subtract DC method for each of 5 lines"},
    {0x100000, "Use Per-Pixel Cal Method 3 (PPC Fine with Additional Pixel check)"},
    {0x400000, "Calculate Score use subtract DC with step in OTP data method"},
    {}};
constexpr joxSnsrTestFailIdName_t kPixelCalFailIds[] = {{1, "Memory Allocation"},
                                                        {2, "Fail Get GP Command"},
                                                        {3, "Get Info From Gp"},
                                                        {4, "Wrong Data Size"},
                                                        {5, "LNA Offset OTP Data"},
                                                        {6, "Replace LNA Offset Data"},
                                                        {7, "PGA Offset OTP Data"},
                                                        {8, "Replace PGA Offset Data"},
                                                        {9, "Get Frame Data"},
                                                        {10, "Missing Frame Data"},
                                                        {11, "Calculate Raw Frame Average"},
                                                        {12, "Calculate Per-Pixel Cal"},
                                                        {13, "Calculate Correction Ratios"},
                                                        {14, "Calculate Per-Pixel Cal Fine Tune"},
                                                        {15, "OTP PPC Cal Compare Data"},
                                                        {16, "Calculate PPC Comparison Score"},
                                                        {}};
constexpr Row kPixelCalFields[] = {
    FLAGS(PixelCal, kPixelCalFlags),
    DECIMAL(PixelCal, getDataWaitTime, "Get Data Wait Time"),
    DECIMAL(PixelCal, coarse.discard, "Initial Frames (Discard)"),
    DECIMAL(PixelCal, coarse.collect, "Collected Frames"),
    DECIMAL(PixelCal, coarse.maxAttempts, "Max Frame Collection Attempts"),
    DECIMAL(PixelCal, fine.discard, "Initial Frames Fine (Discard)"),
    DECIMAL(PixelCal, fine.collect, "Collected Frames Fine"),
    DECIMAL(PixelCal, fine.maxAttempts, "Max Frame Collection Attempts Fine"),
    DECIMAL(PixelCal, minDelta, "Min Raw Coarse Delta for Fine Correction"),
    DECIMAL(PixelCal, scaleMultiply, "Cal Scale Multiply"),
    DECIMAL(PixelCal, scaleDivide, "Cal Scale Divide"),
    DECIMAL(PixelCal, trimBytes, "Trim in bytes Getprint when copying to Saved Getprint"),
    {offsetof(PixelCal, otpLines), JOX_SETUP_FIELD_FIVE_BYTES, nullptr, "Frame Lines for PPC Data in OTP"},
    DECIMAL(PixelCal, scoreLimit, "Runtime default score limit"),
    DECIMAL(PixelCal, scoreDivisor, "Score Divisor"),
    failIds("Build Per-Pixel Command", kPixelCalFailIds),
    kEnd,
};

using FingerDetect = qebSnsrTestFDetScrPatchSetup_t;
constexpr joxSnsrTestFlagName_t kFingerDetectFlags[] = {{0x1, "Apply LNA Offset OTP to Ln Up (Left)"},
                                                        {0x2, "Apply LNA Offset OTP to Ln Up (Right)"},
                                                        {0x4, "Skip All Per-Pixel Calibration"},
                                                        {0x8, "Apply Per Pixel Call to Ln Up"},
                                                        {}};
constexpr joxSnsrTestFailIdName_t kFingerDetectFailIds[] = {{1, "Inialial Patch Load"},
                                                            {2, "Finger Detect Score Patch Load"},
                                                            {3, "Memory Allocation"},
                                                            {4, "Set Limit Type Command"},
                                                            {5, "Run Command"},
                                                            {7, "Read LNA Tag Command"},
                                                            {8, "Read Per Pixel Calibration Command"},
                                                            {9, "Read Frame Data Command"},
                                                            {10, "Read PPC Correction Frame Command"},
                                                            {11, "Read Line Update Correction Frame Command"},
                                                            {12, "Read Setup Data Command"},
                                                            {13, "Read Score Data Command"},
                                                            {14, "No GetPrint"},
                                                            {15, "Build PxlPlx GetPrint"},
                                                            {16, "Build PxlPlx Id Not Found In GetPrint"},
                                                            {17, "Build PxlPlx GetPrint Wrong LNA Offset from OTP"},
                                                            {18, "Build PxlPlx GetPrint Replace LNA Offset"},
                                                            {19, "Build PxlPlx GetPrint Replace Per Pixel Cal"},
                                                            {}};
constexpr Row kFingerDetectFields[] = {
    FLAGS(FingerDetect, kFingerDetectFlags),
    failIds("Finger Detect Score Patch", kFingerDetectFailIds),
    kEnd,
};

using CustId = qebSnsrTestCustIdSetup_t;
constexpr joxSnsrTestFailIdName_t kCustIdFailIds[] = {
    {1, "Memory Allocation"}, {2, "joxTestSendCommand unable to find CustID tag"}, {}};
constexpr Row kCustIdFields[] = {
    FLAGS(CustId, kNoFlags),
    failIds("Validate CustID Tag", kCustIdFailIds),
    kEnd,
};

using BootLoader = qebSnsrTestBldrAtePatchSetup_t;
constexpr joxSnsrTestFlagName_t kBootLoaderFlags[] = {{0x1, "Enter Bootloader Mode"},
                                                      {0x2, "Unload Patch"},
                                                      {0x4, "Load Patch"},
                                                      {0x8, "Run Patch"},
                                                      {0x20, "Read Frame Data"},
                                                      {0x40, "Log Frame"},
                                                      {0x10, "Read Debug Data"},
                                                      {0x200, "Parse Debug Data"},
                                                      {0x400, "Exit Bootloader Mode"},
                                                      {}};
constexpr joxSnsrTestFailIdName_t kBootLoaderFailIds[] = {{1, "Enter Bootloader Mode"},
                                                          {2, "Exit Bootloader Mode"},
                                                          {3, "Reset Sensor"},
                                                          {4, "Get Patch Data"},
                                                          {5, "Download Bootloader Patch"},
                                                          {6, "Set Limits to In-system test"},
                                                          {7, "Read Replay Lengths"},
                                                          {8, "Get Setup Data"},
                                                          {9, "Patch Run"},
                                                          {10, "Patch Run F/W"},
                                                          {11, "Get Frame1 Data"},
                                                          {12, "Get Frame2 Data"},
                                                          {13, "Get Debug Data"},
                                                          {14, "Memory Alloc"},
                                                          {15, "Frame 1 Ptr Null"},
                                                          {16, "Frame 2 Ptr Null"},
                                                          {}};
constexpr Row kBootLoaderFields[] = {
    FLAGS(BootLoader, kBootLoaderFlags),
    failIds("Gubrin Opsh Test Patch", kBootLoaderFailIds),
    kEnd,
};

using AreaSnr = qebSnsrTestGubrinSnrSetup_t;
constexpr joxSnsrTestFailIdName_t kAreaSnrFailIds[] = {{1, "Memory allocatoin"},     {2, "Missing No Stimulus Data"},
                                                       {3, "Missing Stimulus Data"}, {4, "Data Size"},
                                                       {5, "Baseline Correlation"},  {6, "Line Correlation"},
                                                       {7, "Calculated Signal"},     {8, "Caluculated Noise"},
                                                       {10, "Calculated Stdev"},     {}};
constexpr Row kAreaSnrFields[] = {
    FLAGS(AreaSnr, kNoFlags),
    failIds("Gubrin Snr", kAreaSnrFailIds),
    kEnd,
};

constexpr std::pair<uint8_t, const Row*> kFieldsByType[] = {
    {QEB_SNSR_TEST_SNSR_TYPE_TYPE, kSensorTypeFields},
    {QEB_SNSR_TEST_LAYER_ID_TYPE, kLayerIdFields},
    {QEB_SNSR_TEST_OTP_TYPE, kOtpFields},
    {QEB_SNSR_TEST_COLL_FRMS_TYPE, kCollectionFields},
    {QEB_SNSR_TEST_SNR_TYPE, kSnrFields},
    {QEB_SNSR_TEST_WHITE_NOISE_TYPE, kWhiteNoiseFields},
    {QEB_SNSR_TEST_ROM_CHCKSUM_TYPE, kRomChecksumFields},
    {QEB_SNSR_TEST_BASELINE_FRM_TYPE, kBaselineFields},
    {QEB_SNSR_TEST_PXL_RESPONSE_TYPE, kPixelResponseFields},
    {QEB_SNSR_TEST_PXL_UNIFORM_TYPE, kPixelUniformityFields},
    {QEB_SNSR_TEST_ATE_PATCH_TYPE, kAtePatchFields},
    {QEB_SNSR_TEST_AUTO_RUN_PATCH_TYPE, kAutoRunFields},
    {QEB_SNSR_TEST_PXL_PXL_GP_TYPE, kPixelCalFields},
    {QEB_SNSR_TEST_FDET_SCR_PATCH_TYPE, kFingerDetectFields},
    {QEB_SNSR_TEST_CUST_ID_TYPE, kCustIdFields},
    {QEB_SNSR_TEST_BLDR_ATE_PATCH_TYPE, kBootLoaderFields},
    {QEB_SNSR_TEST_GUBRIN_SNR_TYPE, kAreaSnrFields},
};

}  // namespace

constinit const SubRecordFields kSubRecordFields{kSnrZoneFields, kRxSpreadFields, kWhiteNoiseZoneFields,
                                                 kPatchCheckFields};

const joxSnsrTestSetupField_t* setupFieldsOf(uint8_t sectionType) {
  for (const auto& [type, fields] : kFieldsByType) {
    if (type == sectionType) return fields;
  }
  return nullptr;
}

}  // namespace scriptEngine
