// A fuzz finding that is no crash by itself (a wrong result, a broken
// invariant): it is printed and the run aborts, so that libFuzzer keeps the
// input that caused it like any crash.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace emu::fuzz {

[[noreturn]] inline void finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void require(bool holds, const std::string& what) {
  if (!holds) finding(what);
}

}  // namespace emu::fuzz
