// The loader's refusal of a bad image, as both the loader and the bad-input
// suites hold it: an ImageError of one line that starts with the file and
// names the fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "emu/image/image.hpp"

namespace testsupport {

inline void expectImageRefused(const std::filesystem::path& file, std::uint64_t base, const std::string& fault) {
  try {
    (void)emu::loadImage(file, base);
    ADD_FAILURE() << "loaded " << file;
  } catch (const emu::ImageError& e) {
    const std::string msg = e.what();
    EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
    EXPECT_EQ(msg.rfind(file.string() + ": ", 0), 0u) << msg;
    EXPECT_NE(msg.find(fault), std::string::npos) << msg;
  }
}

}  // namespace testsupport
