/*
 * Checks and opens files named by options; failures are thrown without the option's name, which
 * file_refusal() puts in front.
 */
#include "file_option.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "quote.hpp"
#include "values.hpp"

namespace runner {

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder. A path that can't be
// examined gives false and is left for the open to judge.
bool is_folder(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void check_file_name(const std::string &path) {
  if (path.empty()) {
    throw InputError("needs a file name");
  }
  if (is_folder(path)) {
    throw InputError("is a folder");
  }
}

// An existing file is emptied by the open itself, before anything is written.
std::FILE *open_output_file(const std::string &path) {
  // Opening a FIFO waits for its reader; a stop signal ends set-up meanwhile.
  std::FILE *const file = std::fopen(path.c_str(), "we");
  if (file == nullptr) {
    // Copied at once, since building the message could change errno.
    const int error = errno;
    throw InputError(error == EISDIR ? std::string("is a folder")
                                     : "cannot open: " + std::generic_category().message(error));
  }
  return file;
}

std::string file_refusal(const char *option, const std::string &path, const std::string &what) {
  return std::string(option) + " " + (path.empty() ? "''" : quote_input(path)) + ": " + what;
}

}  // namespace runner
