/*
 * Ties a recorder to a core for the watch's lifetime: construction loads the images and starts
 * observing, destruction stops observing, closes the figures and writes the tracefile.
 */
#include "emu/insight/coverage_watch.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "emu/insight/reports.hpp"

namespace emu::insight {

CoverageWatch::CoverageWatch(Core &core, const std::vector<std::filesystem::path> &images, std::filesystem::path out,
                             std::string test_name)
    : core_(core), out_(std::move(out)), test_name_(std::move(test_name)) {
  for (const auto &image : images) {
    map_.add(image);
  }
  // Made after the images are added, because the recorder keeps a reference to map_, and started
  // at the core's present time so earlier cycles are not charged.
  recorder_ = std::make_unique<Recorder>(map_, core.time());
  core.observe_instructions(recorder_.get());
}

CoverageWatch::~CoverageWatch() {
  core_.observe_instructions(nullptr);
  recorder_->finish(core_.time());
  std::ofstream file(out_);
  write_lcov(*recorder_, file, test_name_);
  file.close();
  // Tested after close(), so a failed open, write or final flush all show here.
  if (!file) {
    (void)std::fprintf(stderr, "coverage: cannot write %s\n", out_.c_str());
  }
}

std::unique_ptr<CoverageWatch> watch_coverage_if_asked(Core &core, const std::filesystem::path &image) {
  const char *dir = std::getenv("BENCH_EMU_COVERAGE_DIR");  // NOLINT(concurrency-mt-unsafe): read once, at start
  if (dir == nullptr || *dir == '\0') {
    return nullptr;
  }
  const std::filesystem::path out = std::filesystem::path(dir) / (std::to_string(::getpid()) + ".info");
  // A starter.elf that can't be opened makes ImageMap::add throw, and the exception reaches the
  // caller.
  return std::make_unique<CoverageWatch>(core, std::vector<std::filesystem::path>{image, image.parent_path() / "starter.elf"},
                                         out, "emulated");
}

}  // namespace emu::insight
