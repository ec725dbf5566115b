// Transaction records: small JSON files written when a device has been
// programmed (serial number, EUI and key; or the outcome of an action on a
// serial number), for later collection by another program.
//
// Records go to <folder>/<YYYYMM>/<host>_<serial>_<time>_<counter>.trans,
// where <folder> is the transaction folder (by default the mapped
// "c:\korvalune\transactions"), YYYYMM the current local year and month,
// <host> the name read from "__config.txt" in the transaction folder (the
// rest of its first line that starts with "host=", letter case ignored;
// "undef" when there is none), <time> the current Unix time and <counter> a
// number that starts at 0 with the program and grows by one per record
// written or attempted. The file holds the record text without a line end.
//
// Every text taken from outside (host, object, comment) is escaped, so a
// record is valid JSON whatever they contain. In the file name, path
// separators and control characters of the host become '_', so a record
// never leaves its month folder.
//
// The functions are meant for the loop thread; the counter is atomic
// anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/My_string.h"

// The transaction folder as written in settings; mapped with mapPath().
constexpr const char* TRANSACTION_FOLDER_DEFAULT = "c:\\korvalune\\transactions";
// Name of the file in the transaction folder that names the host.
constexpr const char* TRANSACTION_CONFIG_FILE = "__config.txt";
// The host used when "__config.txt" gives none.
constexpr const char* TRANSACTION_HOST_UNDEFINED = "undef";

// Sets the record counter to 0 (program start).
void resetTransactionCounter();
// The counter value the next record will use.
uint32_t transactionCounter();

// Chooses the transaction folder (a path of this system, used as it is).
// Null or "" restores the default, mapPath(TRANSACTION_FOLDER_DEFAULT).
void setTransactionFolder(const char* folder);
// The transaction folder in force.
std::string transactionFolder();

// The host name from "__config.txt" in the transaction folder (see above).
// A trailing carriage return of the line is not part of the name. Returns
// "undef" when the file is missing or has no "host=" line.
std::string transactionHost();

// The record texts, for the host and the Unix time given.
// Device key record: type "device_SNR_MAC_KEY", content SNR, MAC (16 hex
// digits of eui[0..7]) and KEY (32 hex digits of key[0..15]). Null eui or key
// count as all zero bytes.
std::string transactionKeyText(const char* host, uint32_t now, uint32_t serial, const uint8_t* eui,
                               const uint8_t* key);
// Action record: type "device_SNR_action", content SNR, object, result
// ("pass" or "fail") and comment. Null texts count as "".
std::string transactionActionText(const char* host, uint32_t now, uint32_t serial, const char* object,
                                  bool pass, const char* comment);

// Writes a device key record for now (program clock). Returns the path of
// the file written, or "" when the folder or the file could not be created
// (no message; the counter still grows).
std::string write_transaction_key(uint32_t serial, const uint8_t* eui, const uint8_t* key);
// Writes an action record for now; results as write_transaction_key.
std::string write_transaction_action(uint32_t serial, const char* object, bool pass, const char* comment);

