// The limits of the setups that capture frames or judge them. The numbers within names are those of the setups.
#pragma once

#include "joxSensorTest/common/setups/limitRules.h"

namespace snsrTest::limits {

// ---- Calibration and capture

constexpr auto pxlPxlGp(bool scored) {
  return section(6000, std::array{
                           data("Initial frames collected and discarded"),
                           data("Frames collected for baseline"),
                           data("Valid frames collected / used"),
                           data("Initial frames collected and discarded (Fine Tune)"),
                           data("Frames collected for baseline (Fine Tune)"),
                           data("Valid frames collected / used (Fine Tune)"),
                           onlyIf(scored, atMost("By Pxl Cal Var From MT Cal", 20, QEB_SNSR_TEST_BIN_CAL_DELTA)),
                           ignored("By Pxl Cal Var From MT Cal Method 2"),
                           ignored("runtime Score limit"),
                           ignored("runtime score result (1=Pass)"),
                           ignored("runtime score result line1"),
                           ignored("runtime score result line2"),
                           ignored("runtime score result line3"),
                           ignored("runtime score result line4"),
                           ignored("runtime score result line5"),
                       });
}

inline constexpr auto kPxlPxlGp = pxlPxlGp(true);
inline constexpr auto kPxlPxlGpOffsetsOnly = pxlPxlGp(false);

inline constexpr auto kFDetScrPatch = section(
    6500, std::array{equal("Test Status", 1, QEB_SNSR_TEST_BIN_FINGER_DETECT_SCORE), ignored("NA"), ignored("NA"),
                     within("Finger Detect Score", 50, 200, QEB_SNSR_TEST_BIN_FINGER_DETECT_SCORE)});

inline constexpr std::array kFrameCounts{data("Initial frames collected and discarded"), data("Frames collected"),
                                         data("Valid frames collected / used")};
inline constexpr auto kCollNoStim = section(7000, kFrameCounts);
inline constexpr auto kCollStim = section(10000, kFrameCounts);

// ---- Without stimulus

constexpr Limit none(const char* name, Bin bin = QEB_SNSR_TEST_BIN_BASELINE) { return atMost(name, 0, bin); }

inline constexpr auto kBaselineFrm =
    section(8000, std::array{
                      none("Total Qnty Failing Pxls (Pxl > 230) or (Pxl < 20)"),
                      none("Total Qnty Pxls Failing Noise (noise > 7)"),
                      none("Qnty Rows Failing High (Pxls > 230) (nFail > 20)"),
                      none("Qnty Rows Failing Consectutive High (1 allowed)"),
                      data("Max Qnty High (Pegged) Fails in Row"),
                      data("Max Qnty Consecutive High (Pegged) Fails in Row"),
                      none("Qnty Rows Failing Low (Pxls < 20) (nFail > 20)"),
                      none("Qnty Rows Failing Consectutive Low (1 allowed)"),
                      data("Max Qnty Low (Floor) Fails in Row"),
                      data("Max Qnty Consecutive Low (Floor) Fails in Row"),
                      none("Qnty Rows Failing Uniformity (Row StdDev > 55)", QEB_SNSR_TEST_BIN_UNIFORMITY),
                      data("Maximum Row Std. Dev."),
                      none("Qnty Cols Failing High (Pxls > 230) (nFail > 20)"),
                      none("Qnty Cols Failing Consectutive High (1 allowed)"),
                      data("Max Qnty High (Pegged) Fails in Column"),
                      data("Max Qnty Consecutive High (Pegged) Fails in Column"),
                      none("Qnty Cols Failing Low (Pxls < 20) (nFail > 20)"),
                      none("Qnty Cols Failing Consecutive Low (1 allowed)"),
                      data("Max Qnty Low (Floor) Fails in Column"),
                      data("Max Qnty Consecutive Low (Floor) Fails in Column"),
                      none("Qnty Cols Failing Uniformity (Col StdDev > 55)", QEB_SNSR_TEST_BIN_UNIFORMITY),
                      data("Maximum Column Std. Dev."),
                      data("Maximum Csct High (Pegged) Fail Groups (nFail > 4) in Row"),
                      data("Maximum Csct Low (Floored) Fail Groups (nFail > 4) in Row"),
                      data("Maximum Csct High (Pegged) Fail Groups (nFail > 4) in Column"),
                      data("Maximum Csct Low (Floored) Fail Groups (nFail > 4) in Column"),
                  });

inline constexpr auto kPxlUniform =
    section(9000, std::array{none("Total Qnty Failing Pxls", QEB_SNSR_TEST_BIN_PIXEL_UNIFORMITY),
                             data("Minimum Delta Value", "x10"), data("Maximum Delta Value", "x10")});

inline constexpr auto kWhiteNoise = section(
    9500, std::array{atMost("Average Pxl Noise Level (Zone 0 All)", 30, QEB_SNSR_TEST_BIN_NOISE, "x10"),
                     data("Min Pxl Noise Level (Zone 0 All)", "x10"), data("Max Pxl Noise Level (Zone 0 All)", "x10")});

// ---- With stimulus

constexpr auto snrZone(const char* signal, const char* noise, const char* snr) {
  return std::array{atLeast(signal, 300, QEB_SNSR_TEST_BIN_SIGNAL, "x10"),
                    atMost(noise, 60, QEB_SNSR_TEST_BIN_NOISE, "x10"), atLeast(snr, 240, QEB_SNSR_TEST_BIN_SNR, "x10")};
}

inline constexpr auto kSnr =
    section(11000, snrZone("Signal Level (Zone 0 All)", "Noise Level (Zone 0 All)", "SNR (Zone 0 All)"),
            snrZone("Signal Level (Zone1)", "Noise Level (Zone1)", "SNR (Zone1)"),
            snrZone("Signal Level (Zone2)", "Noise Level (Zone2)", "SNR (Zone2)"),
            snrZone("Signal Level (Zone3)", "Noise Level (Zone3)", "SNR (Zone3)"),
            snrZone("Signal Level (Zone4)", "Noise Level (Zone4)", "SNR (Zone4)"),
            snrZone("Signal Level (Zone5)", "Noise Level (Zone5)", "SNR (Zone5)"),
            snrZone("Signal Level (Zone6)", "Noise Level (Zone6)", "SNR (Zone6)"),
            std::array{
                data("Minimum Line StdDev"),
                data("Average Line StdDev"),
                data("Maximum Line StdDev"),
                data("Maximum Percent Variance Below Average"),
                data("Maximum Percent Variance Above Average"),
                atMost("Maximum Percent Variance From Average", 30, QEB_SNSR_TEST_BIN_RX_STD_DEV),
                data("Even Rx Average StdDev"),
                data("Odd Rx Average StdDev"),
                data("Even-Odd Av StdDev Ratio", "x100"),
            });

inline constexpr auto kPxlResponse =
    section(12000, std::array{
                       none("Total Qnty Failing Pxls", QEB_SNSR_TEST_BIN_PIXEL_RESPONSE),
                       none("Qnty Row Fails (nFail > 10)", QEB_SNSR_TEST_BIN_PIXEL_RESPONSE),
                       none("Qnty Row Consecutive Fails (max nInRowFail > 3)", QEB_SNSR_TEST_BIN_PIXEL_RESPONSE),
                       data("Maximum Fails in Row"),
                       data("Maximum Consecutive Fails in Row"),
                       none("Qnty Column Fails (nFail > 10)", QEB_SNSR_TEST_BIN_PIXEL_RESPONSE),
                       none("Qnty Column Consecutive Fails (max nInRowFail > 3)", QEB_SNSR_TEST_BIN_PIXEL_RESPONSE),
                       data("Maximum Fails in Column"),
                       data("Maximum Consecutive Fails in Column"),
                   });

// This section judges by the limits in its setup.
inline constexpr auto kGubrinSnr =
    section(15000, std::array{
                       data("Overall Signal"),         data("Overall Noise"),          data("Overall SNR"),
                       data("Zone 0 Signal"),          data("Zone 0 Noise"),           data("Zone 0 SNR"),
                       data("Zone 1 Signal"),          data("Zone 1 Noise"),           data("Zone 1 SNR"),
                       data("Zone 2 Signal"),          data("Zone 2 Noise"),           data("Zone 2 SNR"),
                       data("Zone 3 Signal"),          data("Zone 3 Noise"),           data("Zone 3 SNR"),
                       data("Zone 4 Signal"),          data("Zone 4 Noise"),           data("Zone 4 SNR"),
                       data("Zone 5 Signal"),          data("Zone 5 Noise"),           data("Zone 5 SNR"),
                       data(" Delta Pixel (Max) Row"), data(" Delta Pixel (Max) Col"),
                   });

}  // namespace snsrTest::limits
