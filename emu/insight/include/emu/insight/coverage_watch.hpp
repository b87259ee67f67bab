// Coverage of a whole process's run of an image, for the test programs that run it in-process: asked for by the
// environment (BENCH_EMU_COVERAGE_DIR names a directory), written as an lcov tracefile <dir>/<pid>.info when the
// watch ends, so that tools/coverage can merge the files of many test processes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "emu/core.hpp"
#include "emu/insight/image_map.hpp"
#include "emu/insight/recorder.hpp"

namespace emu::insight {

class CoverageWatch {
 public:
  CoverageWatch(Core &core, const std::vector<std::filesystem::path> &images, std::filesystem::path out,
                std::string test_name);
  CoverageWatch(const CoverageWatch &) = delete;
  CoverageWatch &operator=(const CoverageWatch &) = delete;
  CoverageWatch(CoverageWatch &&) = delete;
  CoverageWatch &operator=(CoverageWatch &&) = delete;
  ~CoverageWatch();  // writes the file (a failure is told on stderr)

 private:
  Core &core_;
  ImageMap map_;
  std::unique_ptr<Recorder> recorder_;
  std::filesystem::path out_;
  std::string test_name_;
};

// A watch of the image (and the starter.elf beside it) when BENCH_EMU_COVERAGE_DIR is set; else nullptr.
std::unique_ptr<CoverageWatch> watch_coverage_if_asked(Core &core, const std::filesystem::path &image);

}  // namespace emu::insight
