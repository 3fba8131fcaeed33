// Constants that differ between the Windows build and the POSIX port. Core logic
// takes them from here instead of testing the platform itself.
#pragma once

namespace pgdynip {

#ifdef _WIN32
/// Line end of every line the program writes, to the console and to files.
inline constexpr const char* kLineEnd = "\r\n";
/// Characters that end a directory part of a path.
inline constexpr const char* kPathSeparators = "\\/:";
/// The delimiter appended to a directory that does not end in one.
inline constexpr char kPathDelimiter = '\\';
/// pg_hba.conf is written with the line end of its first line; false: with kLineEnd.
inline constexpr bool kHbaFileKeepsItsLineEnd = false;
/// An open file as the system names it: a HANDLE.
using NativeFile = void*;
#else
inline constexpr const char* kLineEnd = "\n";
inline constexpr const char* kPathSeparators = "/";
inline constexpr char kPathDelimiter = '/';
// A file copied from Windows keeps its CR LF.
inline constexpr bool kHbaFileKeepsItsLineEnd = true;
using NativeFile = int;  // a file descriptor
#endif

}  // namespace pgdynip
