// Helpers of the firmware file tests: the built module files, UEFIExtract as
// an independent reader (its messages and report, and the bodies it
// extracts), and the sections of a file found by the project's own reader.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ffs_file.hpp"
#include "pi.hpp"
#include "section.hpp"
#include "test_support.hpp"

namespace ffstest {

namespace fs = std::filesystem;
using testsupport::Bytes;

inline bool haveUefiExtract() { return std::string(UEFIEXTRACT).size() > 0; }
inline bool haveOvmf() { return std::string(OVMF_CODE_IMAGE).size() > 0; }

#define REQUIRE_UEFIEXTRACT() \
  if (!ffstest::haveUefiExtract()) GTEST_SKIP() << "UEFIExtract (uefitool-cli) is not installed"
#define REQUIRE_OVMF() \
  if (!ffstest::haveOvmf()) GTEST_SKIP() << "OVMF_CODE_4M.fd (ovmf) is not installed"

// What UEFIExtract made of a firmware file: its messages and report text,
// and the directory holding the dumped tree.
struct Extraction {
  std::string messages;  // stdout and stderr
  std::string report;    // the .report.txt
  fs::path dump;         // the .dump directory

  std::string all() const { return messages + report; }
  // Body of the section `section` (e.g. "TE image section") of the file
  // whose dump folder is named after `file` (its UI name or GUID).
  std::optional<Bytes> body(const std::string& file, const std::string& section) const {
    for (const auto& e : fs::recursive_directory_iterator(dump)) {
      if (!e.is_directory()) continue;
      const std::string name = e.path().filename().string();
      if (name.size() <= file.size() || name.compare(name.size() - file.size(), file.size(), file) != 0) continue;
      for (const auto& s : fs::directory_iterator(e.path())) {
        const std::string sn = s.path().filename().string();
        if (sn.size() > section.size() && sn.compare(sn.size() - section.size(), section.size(), section) == 0) {
          return testsupport::readBytes(s.path() / "body.bin");
        }
      }
    }
    return std::nullopt;
  }
};

// Runs UEFIExtract on a copy of `image` in `dir`, dumping every item.
inline Extraction extract(const Bytes& image, const fs::path& dir, const std::string& name = "image.fd") {
  const fs::path file = dir / name;
  testsupport::writeBytes(file, image);
  const testsupport::RunResult r = testsupport::run({UEFIEXTRACT, file.string(), "all"});
  EXPECT_TRUE(r.exited) << "UEFIExtract crashed";
  Extraction x;
  x.messages = r.out + r.err;
  const fs::path report = dir / (name + ".report.txt");
  if (fs::exists(report)) {
    const Bytes b = testsupport::readBytes(report);
    x.report.assign(b.begin(), b.end());
  }
  x.dump = dir / (name + ".dump");
  return x;
}

inline bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

inline Bytes builtFile(const std::string& name) { return testsupport::readBytes(testsupport::image(name)); }
inline Bytes builtGuest(const std::string& name) { return testsupport::readBytes(testsupport::guest(name)); }

// Sections of the file at the start of `file`, as the project reads them.
inline std::vector<fwfs::SectionView> sectionsOf(const Bytes& file) {
  return fwfs::parseSections(fwfs::parseFile(file, 0).data);
}

}  // namespace ffstest
