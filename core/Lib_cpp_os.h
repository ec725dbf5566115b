// File and path helpers that talk to the operating system (POSIX).
//
// Setup documents and settings write folders the way the devices' service
// PCs do ("c:\korvalune\data_bin", backslash separators). mapPath() turns such
// texts into paths of this system: a drive letter stands for the user's home
// folder and backslashes become '/'.
//
// No function throws; null arguments are accepted and give the stated
// neutral result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Size in bytes of an open file, found by seeking to its end and back to the
// position it had. -1 for a null file or one that cannot seek.
int64_t fileSize(FILE* file);

// True for a path that is absolute in either notation: its second character
// is ':' (a drive, "c:\x"), or it begins with '/' or '\\'. Null and "" are
// not absolute.
bool isAbsolutePath(const char* text);

// Creates every missing folder of path. The path is split at '\\' and '/',
// empty segments are skipped, and each prefix is rebuilt with '/' separators
// (a leading separator is kept, so absolute paths stay absolute) and created
// when it does not exist. Drive texts are not interpreted: map them with
// mapPath() first. Returns true when a folder could not be created or a
// prefix exists but is not a folder; false when every folder exists
// afterwards ("" has nothing to create). A null path fails.
bool makeDirectories(const char* path);

// Stores the process's working directory in out. Returns true on failure
// (out is then empty).
bool currentDirectory(std::string& out);

// Joins a and b into buffer (size bytes) with exactly one separator between
// them: '/' is added when a does not end with and b does not begin with a
// separator ('/' or '\\'), and b's leading separator is dropped when a ends
// with one. An empty a gives b unchanged (a relative b stays relative).
// Returns the length of the result, or 0 (buffer emptied when size > 0) when
// strlen(a) + strlen(b) + 2 >= size. Null a or b count as "". A null buffer
// gives 0.
size_t joinPath(char* buffer, size_t size, const char* a, const char* b);

// The user's home folder: $HOME when set and not empty, otherwise the
// password database entry of the current user; "" when neither is known.
std::string homeDirectory();

// Maps a path text to this system. A text beginning with a drive letter
// and ':' ("c:\korvalune\data_bin", "C:/x") becomes homeDirectory() followed
// by the rest of the text, with every '\\' turned into '/' and runs of
// separators collapsed to one ("~/korvalune/data_bin"). Any other text only
// has its '\\' turned into '/'. Null gives "".
std::string mapPath(const char* text);

// Fills `length` bytes at buffer from the operating system's random source
// (getrandom), which is suitable for keys. Returns true on failure (the
// buffer may then hold some random bytes). Null buffer with a non-zero
// length fails; length 0 succeeds.
bool osRandomBytes(uint8_t* buffer, size_t length);

// Seeds the C pseudo-random generator (std::srand) once per program start
// from the operating system's random source, so that values drawn with
// std::rand (such as the transmission offset of a schedule synchronisation)
// differ between program runs, even runs started within the same second.
// When the random source fails, the time in nanoseconds and the process id
// are used instead. Returns the seed used.
unsigned seedRandomGenerator();
