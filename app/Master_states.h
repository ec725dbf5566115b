// The master's states and the sizes its two units share: app/Master.cpp
// (construction, settings, the main sequence) and app/Master_eeprom.cpp (the
// EEPROM and key and MAC operations); app/Master_tester.cpp takes the states
// the production test leaves to from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "eeprom/Eeprom_format.h"

namespace master_states {

// States.
enum : int32_t {
  kIdle = 0,
  kChoice = 50,
  kOpen = 100,
  kOpenCancel = 101,
  kLogin = 150,
  kLoginCancel = 151,
  kGetStatus = 200,
  kGetStatusCancel = 201,
  kSetVariable = 250,
  kSetVariableCancel = 251,
  kAddToVariable = 260,
  kAddToVariableCancel = 261,
  kSetOutputs = 270,
  kSetOutputsCancel = 271,
  kControl = 320,
  kControlCancel = 321,
  kDownload = 340,
  kDownloadCancel = 341,
  kDownloadDecode = 350,
  kUploadWrite = 360,
  kUploadWriteCancel = 361,
  kUploadRestart = 370,
  kUploadRestartCancel = 371,
  kHealth = 400,
  kHealthCancel = 401,
  kHealthDecode = 410,
  kQuickSync = 420,
  kQuickSyncCancel = 421,
  kEepromRead = 520,
  kEepromReadCancel = 521,
  kComPageRead = 590,
  kComPageReadCancel = 591,
  kConfigWrite = 600,
  kConfigWriteCancel = 601,
  kReadParameter = 700,
  kReadParameterCancel = 701,
  kDisconnect = 900,
  kDisconnectCancel = 901,
  kDone = 1000,
  kCancelledState = 1001,
  kErrorState = 1002,
  kKeyMacStart = 1200,
  kKeyMacReadPage = 1230,
  kKeyMacReadPageCancel = 1231,
  kKeyMacWritePage = 1250,
  kKeyMacWritePageCancel = 1251,
  kKeyMacReadMac = 1280,
  kKeyMacReadMacCancel = 1281,
  kKeyMacReadBack = 1290,
  kKeyMacReadBackCancel = 1291,
  kKeyMacRecord = 1299,
  kHttpExchange = 1400,
  kHttpDone = 1414,
  kQuietHealth = 1500,
  kQuietHealthCancel = 1561,
  kQuietHealthFailed = 1592,
  kQuietHealthOk = 1599,
};

constexpr uint8_t kComPageMask = 1u << EEPROM_PAGE_COM;  // page 6 in a page mask
constexpr size_t kParameterCapacity = 32;               // bytes a parameter read may fill
constexpr size_t kMacTextLength = 17;                   // "70-B3-D5-E7-50-01"

}  // namespace master_states
