// The files around a flash download: the temporary raw file that the
// download manager fills, and the result file that the flash parser reads.
//
// Temporary file: "tmp<link>.bin" in the binary folder, where <link> is the
// link name with ':', '/' and '\\' replaced by '_'. It is created empty when
// a download or health operation starts.
//
// Result file: "download_<station %08u>_<YYYYMMDDhhmmss>.bin" in the binary
// folder, the date being the operation's time stamp as local calendar time
// (with daylight saving). Its content is one header text without line end,
//   <DOWNLOAD timestamp="%u" station_id="%d" download_address="%d"
//   download_size="%d" status="%s" next_download_address="%d"/>
// (on one line, one space between the attributes), followed by the bytes of
// the temporary file.
//
// Folder texts are setting texts ("c:\korvalune\data_bin"); they are mapped
// to this system with mapPath() here. No function throws; failures are
// logged and reported by the return value.
#pragma once

#include <cstdint>
#include <string>

// What the header of a result file states.
struct Tdownload_header {
  uint32_t timestamp = 0;      // time of the operation, seconds since 1970 UTC
  uint32_t stationId = 0;      // the device's station id
  uint32_t start = 0;          // first flash address downloaded
  uint32_t size = 0;           // bytes asked for
  std::string status;          // the module's status string (quoted as is)
};

// "tmp%s.bin" with the link name, ':', '/' and '\\' replaced by '_'. A null
// link name counts as "".
std::string downloadTempFileName(const char* linkName);

// "download_%08u_%04d%02d%02d%02d%02d%02d.bin" with the station id and the
// local calendar fields of `timestamp`.
std::string downloadResultFileName(uint32_t stationId, uint32_t timestamp);

// The header text of a result file (see above), without line end.
std::string downloadResultHeader(const Tdownload_header& header);

// The full path of `fileName` in the binary folder `pathBin` (a setting
// text, mapped with mapPath()).
std::string downloadFilePath(const char* pathBin, const char* fileName);

// Creates the binary folder (all levels) and the temporary file, empty
// (truncating one left over). `path` receives the file's full path in every
// case. Returns true when the folder or the file could not be made (logged:
// "ERROR : unable to create temporary download file \"%s\"").
bool createDownloadTempFile(const char* pathBin, const char* linkName, std::string& path);

// Writes the result file `resultPath`: the header text, then the bytes of
// the temporary file `tempPath`, copied in chunks of 512 bytes. The folder
// must exist. Returns true on failure, which is logged:
//   "ERROR : unable to read temporary download file \"%s\""  the temporary
//       file cannot be opened; the result file is then not created;
//   "ERROR : unable to create result file \"%s\""  the result file cannot
//       be created;
//   "ERROR : unable to write result file \"%s\""  a read or write failed on
//       the way; a regular result file is then removed, so that no truncated
//       file is left to be taken for a whole one.
bool writeDownloadResultFile(const char* resultPath, const char* tempPath, const Tdownload_header& header);
