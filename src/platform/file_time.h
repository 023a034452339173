// File dates in the packed MS-DOS form: the date word holds (year - 1980) << 9,
// month << 5 and the day; the time word hour << 11, minute << 5 and seconds / 2.
// Local time. This is the only place that converts between them and time_t.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace tovix::platform {

// Packs a time_t; returns false when the packed form cannot hold it
// (before 1980 or after 2107).
bool PackFileTime(std::time_t t, uint16_t& date, uint16_t& time);
// Unpacks to a time_t; returns false when the words name no valid moment.
bool UnpackFileTime(uint16_t date, uint16_t time, std::time_t& t);

// The modification time of the open file behind a descriptor, packed.
// Returns 0, or an errno-style code (nothing stored).
int GetFileDate(int fd, uint16_t& date, uint16_t& time);

// Gives the named regular file the packed date and time as its modification
// time. Returns 0, or an errno-style code (also for a device or a directory).
int SetFileDate(const std::string& path, uint16_t date, uint16_t time);

}  // namespace tovix::platform
