// The emulated board's profile (--profile, callgrind format) and coverage
// (--coverage, lcov tracefile): the core's every instruction, in the image's
// functions and source lines.
#ifndef BENCH_BOARD_INSIGHT_HPP
#define BENCH_BOARD_INSIGHT_HPP

#include <cstdio>
#include <memory>
#include <string>

#include "emu/emulated_board.hpp"
#include "emu/insight/image_map.hpp"
#include "emu/insight/recorder.hpp"
#include "options.hpp"

namespace runner {

// Watches the board's core from now on. The files are opened here, so that
// one that can't be written is a SetupError before the run (exit 2).
class EmulatedInsight {
 public:
  EmulatedInsight(emu::EmulatedBoard &board, const Options &options, std::string command);
  EmulatedInsight(const EmulatedInsight &) = delete;
  EmulatedInsight &operator=(const EmulatedInsight &) = delete;
  EmulatedInsight(EmulatedInsight &&) = delete;
  EmulatedInsight &operator=(EmulatedInsight &&) = delete;
  ~EmulatedInsight();

  // Writes the files, once, however the run ended; throws std::runtime_error
  // when one can't be written.
  void write();

 private:
  struct File {
    std::string option;
    std::string path;
    std::FILE *file = nullptr;
  };
  static File open(const char *option, const std::string &path);
  static void put(File &file, const std::string &text);

  emu::EmulatedBoard &board_;
  emu::insight::ImageMap map_;
  std::unique_ptr<emu::insight::Recorder> recorder_;
  std::string command_;
  std::string test_name_;
  File profile_;
  File coverage_;
  bool written_ = false;
};

}  // namespace runner

#endif  // BENCH_BOARD_INSIGHT_HPP
