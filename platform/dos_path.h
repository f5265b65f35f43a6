// DOS paths on a Linux file system. The BBS's files hold DOS paths (C:\PCE\UPLOAD\) and DOS
// names are case-insensitive, so a path is never handed to the OS as typed: it is resolved
// component by component.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa {

// The host path for a DOS path. `\` and `/` both separate components. A leading drive letter
// X: maps to the directory named by PCEXPRESS_DRIVE_X; without that variable the letter is
// dropped and the rest is taken from the root. A relative path stays relative to the current
// directory. Each existing component is matched case-blind against its directory: an exact
// match wins, else the first case variant in byte order. Components that do not exist are
// kept as given, so a file that is then created gets the name as given.
// Never fails: an unreadable directory simply matches nothing.
std::string ResolveDosPath(std::string_view dos_path);

// FileSizeOf as DOS's directory search: the size of the regular file (never a directory) that
// `directory_prefix` + `entry_name` names, or -1 when there is none. `directory_prefix` is a
// trusted DOS path used as a prefix exactly as stored (it is expected to end with `\`).
// `entry_name` is one directory entry, never a path: a name holding `\` or `/`, or that is `.`
// or `..` once its blanks are dropped, finds nothing. The filling blanks of a blank-filled 8.3
// name are dropped (`FOO     .ZIP` finds foo.zip, `FILE.   ` finds FILE); letter case does not
// matter; `*` and `?` are ordinary characters. Hidden and read-only files are found. A size
// beyond the signed 32-bit range is reported as the largest such value.
// Costs one stat when the name is stored as given; otherwise the directory is read once and
// kept, revalidated by its modification time, so it also sees files that arrive later.
std::int32_t FileSizeOf(std::string_view directory_prefix, std::string_view entry_name);

// The name of a blank-filled 8.3 name without its filling blanks: `FOO     .ZIP` gives
// `FOO.ZIP`, `README      ` gives `README`, `FILE.   ` gives `FILE`.
std::string DropFillingBlanks(std::string_view name);

// How many times a directory has been read into the search table since the program started;
// benchmarks and tests use it to show the search stays linear.
std::uint64_t DirectoryReadCount();

}  // namespace vexa
