// Keeps a drive's state in the state folder across runs: a few text lines,
// then the flash contents as raw bytes. Written to a temporary file and
// renamed, so a crash leaves either the old file or the new one.
//
// The folder may be one that others can write to (a sticky /tmp-like folder),
// so every file in it is reached through the folder's descriptor, never
// through a link, and created only where nothing stood: a link planted in
// the file's place must never lead a run to write someone else's file.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "layers/emulated/emu_state.h"

namespace emu {

namespace {

constexpr const char* kMagic = "varnok-emu-drive 1";

std::string NameOf(const Drive& d) {
  std::string name = std::to_string(d.ha) + "_" + std::to_string(d.target);
  if (d.lun != 0) name += "_" + std::to_string(d.lun);
  return name + ".state";
}

std::string FileOf(const std::string& dir, const Drive& d) { return dir + "/" + NameOf(d); }

#ifndef _WIN32
// The folder, open, once it is ours: a folder itself, not a link to one,
// owned by this user and, if its group or others may write to it, sticky (so
// they cannot remove or replace our files). -1 with the reason, naming the
// folder, in err.
int OpenFolder(const std::string& dir, std::string& err) {
  // "dir/" would name what a link leads to: the link itself is judged.
  std::string own = dir;
  while (own.size() > 1 && own.back() == '/') own.pop_back();
  struct stat st {};
  if (::lstat(own.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    err = "state folder " + dir + " is a link";
    return -1;
  }
  // O_NOFOLLOW: a link put in its place since is refused, not followed.
  const int fd = ::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    err = "state folder " + dir + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  if (st.st_uid != ::geteuid())
    err = "state folder " + dir + " is owned by another user (uid " + std::to_string(st.st_uid) + ")";
  else if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))
    err = "state folder " + dir + " is writable by others and has no sticky bit";
  else if ((st.st_mode & S_IWGRP) && !(st.st_mode & S_ISVTX))
    err = "state folder " + dir + " is writable by its group and has no sticky bit";
  else
    return fd;
  ::close(fd);
  return -1;
}

struct Folder {
  int fd;
  explicit Folder(int f) : fd(f) {}
  ~Folder() {
    if (fd >= 0) ::close(fd);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
};

bool WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
#endif

const char* ModeName(Mode m) { return m == Mode::Boot ? "boot" : m == Mode::Safe ? "safe" : "normal"; }

std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace

bool SaveDrive(const std::string& dir, const Drive& d) {
  std::ostringstream head;
  head << kMagic << "\n";
  head << "revision " << d.revision << "\n";
  head << "mode " << ModeName(d.mode) << "\n";
  head << "restart " << d.silentLeft << " " << d.uaLeft << "\n";
  head << "page " << Hex(d.page.data(), d.page.size()) << "\n";
  for (uint32_t i = 0; d.flash.AnyWritten() && i < d.flash.size();) {
    if (!d.flash.IsWritten(i)) {
      i++;
      continue;
    }
    uint32_t end = i;
    while (end < d.flash.size() && d.flash.IsWritten(end)) end++;
    head << "written " << i << " " << end - i << "\n";
    i = end;
  }
  head << "flash " << d.flash.size() << "\n";

#ifdef _WIN32
  const std::string path = FileOf(dir, d), temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    const std::string text = head.str();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    d.flash.SaveTo(out);
    if (!out.flush()) {
      std::remove(temp.c_str());
      return false;
    }
  }
  std::error_code error;  // replaces an existing file, unlike std::rename on Windows
  std::filesystem::rename(temp, path, error);
  return !error;
#else
  std::string err;
  Folder folder(OpenFolder(dir, err));
  if (folder.fd < 0) return false;
  d.flash.SaveTo(head);
  const std::string name = NameOf(d), temp = name + ".tmp";
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(folder.fd, temp.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by a run that died while saving, or planted: removing the name
    // never touches what a link leads to.
    ::unlinkat(folder.fd, temp.c_str(), 0);
    fd = ::openat(folder.fd, temp.c_str(), flags, 0600);
  }
  if (fd < 0) return false;
  const bool written = WriteAll(fd, head.str());
  if (::close(fd) != 0 || !written || ::renameat(folder.fd, temp.c_str(), folder.fd, name.c_str()) != 0) {
    ::unlinkat(folder.fd, temp.c_str(), 0);
    return false;
  }
  return true;
#endif
}

bool CheckStateFolder(const std::string& dir, std::string& err) {
#ifdef _WIN32
  (void)dir;
  (void)err;
  return true;
#else
  Folder folder(OpenFolder(dir, err));
  return folder.fd >= 0;
#endif
}

namespace {

struct Damage {
  std::string message;
};

[[noreturn]] void Damaged(const std::string& message) { throw Damage{message}; }

// A decimal count no larger than max; anything else marks the file damaged.
uint64_t Count(std::istringstream& words, uint64_t max, const char* what) {
  std::string word;
  words >> word;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (word.empty() || ec != std::errc{} || end != word.data() + word.size() || v > max)
    Damaged(std::string("bad ") + what + " '" + word + "'");
  return v;
}

}  // namespace

LoadResult LoadDrive(const std::string& dir, Drive& d, std::string& err) {
  const std::string path = FileOf(dir, d);
#ifdef _WIN32
  std::ifstream in(path, std::ios::binary);
  if (!in) return LoadResult::NoFile;
  return LoadDriveFrom(in, path, d, err);
#else
  Folder folder(OpenFolder(dir, err));
  if (folder.fd < 0) return LoadResult::Damaged;
  // Not through a link, and a FIFO planted in its place must not block the run.
  const int fd = ::openat(folder.fd, NameOf(d).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return LoadResult::NoFile;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    err = path + ": not a regular file of this user";
    if (fd >= 0) ::close(fd);
    return LoadResult::Damaged;
  }
  std::string bytes;
  char chunk[65536];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = path + ": " + std::strerror(errno);
      ::close(fd);
      return LoadResult::Damaged;
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  std::istringstream in(std::move(bytes));
  return LoadDriveFrom(in, path, d, err);
#endif
}

namespace {

// One text line of the head. A line may end in CRLF, as a file copied
// through a Windows editor or written in text mode there does; the flash
// bytes after the last line are read as they stand.
bool HeadLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

LoadResult LoadDriveFrom(std::istream& in, const std::string& path, Drive& d, std::string& err) {
  std::string line;
  int number = 1;
  try {
    if (!HeadLine(in, line) || line != kMagic) Damaged("not a drive state file");
    Drive next = d;
    next.flash.ForgetWritten();
    while (HeadLine(in, line)) {
      number++;
      std::istringstream words(line);
      std::string key;
      words >> key;
      if (key == "revision") {
        // The rest of the line, as written: a revision may hold blanks.
        if (line.rfind("revision", 0) != 0) Damaged("blank before 'revision'");
        next.revision = line.substr(std::min<size_t>(line.size(), 9));
        if (next.revision.size() > 4) Damaged("bad revision '" + next.revision + "'");
        continue;
      } else if (key == "mode") {
        std::string m;
        words >> m;
        if (m != "boot" && m != "safe" && m != "normal") Damaged("bad mode '" + m + "'");
        next.mode = m == "boot" ? Mode::Boot : m == "safe" ? Mode::Safe : Mode::Normal;
      } else if (key == "restart") {
        // What is left of a restart's silence and unit attentions; never more
        // than a restart of this drive gives.
        next.silentLeft = static_cast<uint32_t>(Count(words, kMaxRestartCount, "silent count"));
        next.uaLeft = static_cast<uint32_t>(Count(words, kMaxRestartCount, "unit attention count"));
        next.silentLeft = std::min(next.silentLeft, next.silent);
        next.uaLeft = std::min(next.uaLeft, next.unitAttentions);
      } else if (key == "page") {
        std::string hex;
        words >> hex;
        if (hex.size() != 2 * kPageSize || hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
          Damaged("bad page");
        for (size_t i = 0; i < kPageSize; i++)
          next.page[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
      } else if (key == "written") {
        const uint64_t size = next.flash.size();
        const uint64_t start = Count(words, size, "written start");
        const uint64_t len = Count(words, size - start, "written length");
        next.flash.MarkWritten(static_cast<uint32_t>(start), static_cast<uint32_t>(len));
      } else if (key == "flash") {
        const uint64_t size = Count(words, UINT64_MAX, "flash size");
        // A flash of another size belongs to another configuration: start afresh.
        if (size != next.flash.size()) return LoadResult::Stale;
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() != size)
          Damaged(std::to_string(bytes.size()) + " flash bytes, want " + std::to_string(size));
        next.flash.Load(std::move(bytes));
        // Flash writes with no commit after them: the run that made them
        // stopped mid-update (a failed write, a power cut). The drive powers up
        // as after a commit of a half-written image, in its fallback mode.
        if (next.mode == Mode::Normal && next.flash.AnyWritten())
          next.mode = next.fallback;
        d = std::move(next);
        return LoadResult::Loaded;
      } else {
        Damaged("unknown line '" + key + "'");
      }
      std::string extra;
      if (words >> extra) Damaged("unexpected '" + extra + "'");
    }
    number++;
    Damaged("no flash contents");
  } catch (const Damage& damage) {
    err = path + ": line " + std::to_string(number) + ": " + damage.message;
    return LoadResult::Damaged;
  }
}

}  // namespace emu
