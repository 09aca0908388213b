// Helpers shared by the tool and image-loader tests: paths of the built
// images and tools, file I/O, running a tool and capturing its stderr, and
// patching header fields of image copies.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pecoff/pecoff.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline fs::path imageDir() { return fs::path(BOARDFW_IMAGE_DIR); }
inline fs::path image(const std::string& name) { return imageDir() / name; }
#ifdef BOARDFW_GUEST_DIR
inline fs::path guest(const std::string& name) { return fs::path(BOARDFW_GUEST_DIR) / name; }
#endif

inline Bytes readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + p.string());
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// A fresh directory for one test's scratch files, unique per test (the
// tests run in parallel).
inline fs::path scratchDir(const std::string& name) {
  const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
  fs::path d = fs::path(TEST_SCRATCH_DIR);
  if (t != nullptr) d = d / t->test_suite_name() / t->name();
  d /= name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

struct RunResult {
  bool exited = false;  // terminated normally (not by a signal)
  int status = -1;      // exit status when exited
  int signal = 0;
  std::string out;  // stdout
  std::string err;  // stderr
};

inline std::string slurpFd(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

// Runs argv[0] with the given arguments; stdout and stderr captured through
// files (no pipe deadlock).
inline RunResult run(const std::vector<std::string>& argv) {
  char outTmpl[] = "/tmp/tooltest-out-XXXXXX";
  char errTmpl[] = "/tmp/tooltest-err-XXXXXX";
  int outFd = ::mkstemp(outTmpl);
  int errFd = ::mkstemp(errTmpl);
  if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(outTmpl);
  ::unlink(errTmpl);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  RunResult r;
  r.exited = WIFEXITED(st);
  r.status = r.exited ? WEXITSTATUS(st) : -1;
  r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  ::lseek(outFd, 0, SEEK_SET);
  ::lseek(errFd, 0, SEEK_SET);
  r.out = slurpFd(outFd);
  r.err = slurpFd(errFd);
  ::close(outFd);
  ::close(errFd);
  return r;
}

// True when `s` is exactly one line ("...\n" with no other newline).
inline bool isOneLine(const std::string& s) { return !s.empty() && s.back() == '\n' && s.find('\n') == s.size() - 1; }

// The xorshift32 sequence from `seed` (not 0): the same damage on every
// run, so a failing case can be replayed.
class XorShift32 {
 public:
  explicit XorShift32(std::uint32_t seed) : state_(seed) {}
  std::uint32_t operator()() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  std::uint32_t state_;
};

// ---- header patching of image copies --------------------------------------

inline pecoff::Image parse(const Bytes& b) { return pecoff::parse(pecoff::Bytes(b)); }

inline void put16(Bytes& b, std::size_t off, std::uint16_t v) { pecoff::writeU16(b, off, v); }
inline void put32(Bytes& b, std::size_t off, std::uint32_t v) { pecoff::writeU32(b, off, v); }
inline std::uint32_t get32(const Bytes& b, std::size_t off) { return pecoff::readU32(pecoff::Bytes(b), off, "test"); }

// Offset of a data directory entry {VirtualAddress, Size}.
inline std::size_t directoryOffset(const pecoff::Image& img, unsigned index) {
  if (img.isTe()) return index == pecoff::kDirBaseReloc ? 24 : 32;
  return img.dataDirectoryOffset + index * pecoff::kDataDirectorySize;
}
inline void setDirectory(Bytes& b, unsigned index, std::uint32_t rva, std::uint32_t size) {
  const pecoff::Image img = parse(b);
  std::size_t off = directoryOffset(img, index);
  put32(b, off, rva);
  put32(b, off + 4, size);
}
inline void setMachine(Bytes& b, std::uint16_t m) {
  const pecoff::Image img = parse(b);
  put16(b, img.isTe() ? 2 : img.coffHeaderOffset, m);
}
inline void setSubsystem(Bytes& b, std::uint16_t s) {
  const pecoff::Image img = parse(b);
  if (img.isTe()) {
    b[5] = static_cast<std::uint8_t>(s);
  } else {
    put16(b, img.optionalHeaderOffset + 68, s);
  }
}
inline void setNumberOfSections(Bytes& b, std::uint16_t n) {
  const pecoff::Image img = parse(b);
  if (img.isTe()) {
    b[4] = static_cast<std::uint8_t>(n);
  } else {
    put16(b, img.coffHeaderOffset + 2, n);
  }
}
inline const pecoff::Section& section(const pecoff::Image& img, const std::string& name) {
  for (const pecoff::Section& s : img.sections)
    if (s.name == name) return s;
  throw std::runtime_error("no section " + name);
}
inline void orSectionFlags(Bytes& b, const std::string& name, std::uint32_t flags) {
  const pecoff::Image img = parse(b);
  const pecoff::Section& s = section(img, name);
  put32(b, s.headerOffset + 36, s.characteristics | flags);
}
// Makes the first base relocation block claim more bytes than its directory
// holds.
inline void overrunFirstRelocationBlock(Bytes& b) {
  const pecoff::Image img = parse(b);
  const pecoff::DataDirectory& d = img.directory(pecoff::kDirBaseReloc);
  std::size_t off = img.fileOffsetOf(d.virtualAddress, d.size, "relocations");
  put32(b, off + 4, d.size + 8);
}
// Changes the type of the first non-padding relocation entry.
inline void setFirstRelocationType(Bytes& b, std::uint8_t type) {
  const pecoff::Image img = parse(b);
  const pecoff::DataDirectory& d = img.directory(pecoff::kDirBaseReloc);
  std::size_t off = img.fileOffsetOf(d.virtualAddress, d.size, "relocations");
  std::uint16_t e = static_cast<std::uint16_t>(b[off + 8] | (b[off + 9] << 8));
  put16(b, off + 8, static_cast<std::uint16_t>((e & 0x0FFF) | (type << 12)));
}
inline Bytes truncated(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

}  // namespace testsupport
