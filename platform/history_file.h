// The history file on this host: its place and its one way of being
// written. The lines themselves are the update's (update/history.h).
#pragma once

#include <cstddef>
#include <string>

// The history file's path for this user and environment.
std::string HistoryPath();

// Appends text with one write(), so lines of writers side by side never
// mix, or appends nothing: a short write (a full disk) is cut away again.
// Only a regular file the user owns is written (for root: owned by root and
// not writable by others); a link in the file's place is refused.
// A writer killed inside its write() may leave part of a history line at the
// end; the next append cuts it away first, under an exclusive lock of the
// file. An unfinished last line that is not the start of a history line is
// kept, and the text starts on a line of its own. A lock held by someone
// else for over a second is not waited for: nothing is cut then either.
// False with a reason when the text was not appended.
bool AppendWhole(const std::string& path, const std::string& text, std::string& problem);

// The longest history line a reader or a writer expects.
constexpr size_t kLongestHistoryLine = 4096;
// True when `tail`, text after the last newline, is what a writer killed
// inside its write() leaves: the start of a history line
// ("2026-12-13T12:30:00Z<TAB>").
bool LooksLikeTornHistoryLine(const char* tail, size_t length);
