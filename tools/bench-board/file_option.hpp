// One rule for every option that names a file. A name the options can check
// (empty, a folder) is refused when they are read; what only opening shows
// (a missing folder on the way, no permission, a read-only file system) is
// refused when the file is opened, before the board runs. Either way it is
// one line, "OPTION PATH: what is wrong", and exit 2; a file the runner reads
// is read up to kMaxInputFileBytes (read_input_file, or the image reader's
// own bound); a FIFO without a writer or reader waits, and a stop signal ends
// the wait.
//
// An option that names a file says how it uses it in its row of the
// options' table (options.cpp), and opens an output with open_output(); a
// file named inside a value (--adc file:PATH) goes through check_file_name()
// in its own parser.
#ifndef BENCH_BOARD_FILE_OPTION_HPP
#define BENCH_BOARD_FILE_OPTION_HPP

#include <cstdint>
#include <cstdio>
#include <string>

namespace runner {

enum class FileUse : std::uint8_t { read, write };

// Throws InputError (without the option): "needs a file name", "is a folder".
void check_file_name(const std::string &path);

// A file opened for writing ("w"); throws InputError (without the option):
// "is a folder", "cannot open: REASON".
std::FILE *open_output_file(const std::string &path);

// What `open` makes of path, with a failure (any std::runtime_error) thrown
// as SetupError "OPTION PATH: what".
template <typename Open>
auto open_output(const char *option, const std::string &path, Open open) -> decltype(open());

// "OPTION PATH: what", the form of every file option's refusal.
std::string file_refusal(const char *option, const std::string &path, const std::string &what);

}  // namespace runner

#include "runner.hpp"

namespace runner {

template <typename Open>
auto open_output(const char *option, const std::string &path, Open open) -> decltype(open()) {
  try {
    return open();
  } catch (const std::runtime_error &e) {
    throw SetupError(file_refusal(option, path, e.what()));
  }
}

}  // namespace runner

#endif  // BENCH_BOARD_FILE_OPTION_HPP
