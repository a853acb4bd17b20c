/*
 * Recognises text after a file's last newline that begins like a history line, a timestamp and
 * then a tab.
 */
#include "platform/history_file.h"

bool LooksLikeTornHistoryLine(const char* tail, size_t length) {
  // '9' stands for a digit.
  static constexpr char kLineStart[] = "9999-99-99T99:99:99Z\t";
  if (length == 0 || length > kLongestHistoryLine) return false;
  // Only the first `length` characters are compared, so a tail of just two digits already counts
  // as the start of a line.
  for (size_t i = 0; i < length && i + 1 < sizeof kLineStart; ++i) {
    const char want = kLineStart[i];
    if (want == '9' ? (tail[i] < '0' || tail[i] > '9') : tail[i] != want) return false;
  }
  return true;
}
