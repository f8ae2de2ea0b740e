#include "joxSensorTest/common/qebSnsrTestBins.h"

namespace snsrTest {
namespace {

// Test stations parse these texts, misspellings included.
constexpr BinDescription kBinDescriptions[] = {
    {QEB_SNSR_TEST_BIN_PASS, "All Tests PASS"},
    {QEB_SNSR_TEST_BIN_INTERNAL, "Internal Code Failure"},
    {QEB_SNSR_TEST_BIN_USER_STOPPED, "User Stopped Test Failure"},
    {QEB_SNSR_TEST_BIN_NO_SETUP, "No Test Setup Failure"},
    {QEB_SNSR_TEST_BIN_NO_CALLBACK, "No Callback Failure"},
    {QEB_SNSR_TEST_BIN_SETUP_CHECK, "Setup Information Check Failure"},
    {QEB_SNSR_TEST_BIN_WRONG_VERSION, "Wrong Section Type Version Failure"},
    {QEB_SNSR_TEST_BIN_SENSOR_TYPE, "Sensor Type Failure"},
    {QEB_SNSR_TEST_BIN_SERIAL_NUMBER, "Serial Number Check Failure"},
    {QEB_SNSR_TEST_BIN_OTP_BOOT_FIELD, "OTP Boot Field Failure"},
    {QEB_SNSR_TEST_BIN_OTP_DATA, "OTP Data Check Failure"},
    {QEB_SNSR_TEST_BIN_LAYER_ID, "Layer Id Check Failure"},
    {QEB_SNSR_TEST_BIN_RESET, "Reset Sensor Failure"},
    {QEB_SNSR_TEST_BIN_SW_BASELINE, "Software Baseline Failure"},
    {QEB_SNSR_TEST_BIN_RESET_OWNERSHIP, "Reset Sensor Ownwership Failure"},
    {QEB_SNSR_TEST_BIN_SET_OWNERSHIP, "Set Ownership Failure"},
    {QEB_SNSR_TEST_BIN_SECURITY, "Check Secuirity Failure"},
    {QEB_SNSR_TEST_BIN_OPEN_SHORT, "Open/Short Failure"},
    {QEB_SNSR_TEST_BIN_WRITE_FW_EXT, "Write Fw Extention Failure"},
    {QEB_SNSR_TEST_BIN_VERIFY_FW_EXT, "Verify Fw Extention"},
    {QEB_SNSR_TEST_BIN_NOISE, "Noise Failure (White)"},
    {QEB_SNSR_TEST_BIN_SIGNAL, "Signal Level Failure"},
    {QEB_SNSR_TEST_BIN_SNR, "SNR Failure"},
    {QEB_SNSR_TEST_BIN_BASELINE, "Baseline Check Failure (Fixed Pattern Noise)"},
    {QEB_SNSR_TEST_BIN_UNIFORMITY, "Uniformity Failure (Fixed Patter Noise)"},
    {QEB_SNSR_TEST_BIN_PIXEL_RESPONSE, "Pixel Response Failure"},
    {QEB_SNSR_TEST_BIN_PIXEL_UNIFORMITY, "Pixel Uniformity Failure (Fixed Pattern Noise)"},
    {QEB_SNSR_TEST_BIN_ROM_CHECKSUM, "ROM Checksum Failure"},
    {QEB_SNSR_TEST_BIN_UNIFORMITY_PATCH, "Pixel Uniformity Patch Failure (Fixed Pattern Noise"},
    {QEB_SNSR_TEST_BIN_CAL_DELTA, "Calibration Delta Failure"},
    {QEB_SNSR_TEST_BIN_WOVAR_PATCH, "WOVAR Patch Failure"},
    {QEB_SNSR_TEST_BIN_NOISE_PATCH, "Noise Patch Failure"},
    {QEB_SNSR_TEST_BIN_FINGER_DETECT_SCORE, "Finger Detect Score Patch Failure"},
    {QEB_SNSR_TEST_BIN_CUST_ID, "Validate CustID Tag Failure"},
    {QEB_SNSR_TEST_BIN_RAM, "RAM Check Failure"},
    {QEB_SNSR_TEST_BIN_CTX_VALUE, "Test Context Value Failure"},
    {QEB_SNSR_TEST_BIN_RX_STD_DEV, "Rx. Std.Dev. Failure"},
    {QEB_SNSR_TEST_BIN_AFE_MATCH, "AFE Match Patch Failure"},
    {QEB_SNSR_TEST_BIN_NO_SENSOR, "No Sensor Found Failure"},
    {QEB_SNSR_TEST_BIN_DATABASE_VERSION, "Wrong Database Version"},
    {QEB_SNSR_TEST_BIN_PIXEL_PATCH, "Pixel Patch No Stimulus Failure"},
};

}  // namespace

std::span<const BinDescription> binDescriptions() { return kBinDescriptions; }

}  // namespace snsrTest
