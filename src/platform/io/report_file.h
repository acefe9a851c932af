// Creating a text file the system writes for people (the info report) by a
// name that someone else may have prepared: a link there must not make us
// overwrite what it points at, and a FIFO there must not block the writer
// forever.  The file is opened without following a final link and without
// blocking, kept only when it is a regular file, and only then emptied.
#pragma once

#include <cstdio>
#include <string>

namespace omfsrc::io {

// `path` created (mode 0666 before the umask) or emptied, for writing,
// close-on-exec.  Null with the reason in words in *why ("is a link",
// "not a regular file", "permission denied", "no space left on the device",
// ...) when it cannot be, and then nothing at `path` has changed.
std::FILE* createReportFile(const std::string& path, std::string* why);

// Flushes and closes `file`; false with the reason in *why when anything
// written could not reach the disk (a full disk, an I/O error).
bool closeReportFile(std::FILE* file, std::string* why);

// The words for an errno value from creating or writing a file.
std::string writeFailure(int error);

}  // namespace omfsrc::io
