// The files the options name for reading (an input script, analog steps),
// read with one bound on their size.
#ifndef BENCH_BOARD_INPUT_FILE_HPP
#define BENCH_BOARD_INPUT_FILE_HPP

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

namespace runner {

// Every file the options name (a script, analog steps) is read up to this
// size; a larger one, or one without end (/dev/zero), is refused.
inline constexpr std::size_t kMaxInputFileBytes = std::size_t{64} << 20U;

// The size of one read.
inline constexpr std::size_t kReadChunk = std::size_t{64} << 10U;

// A file the options name, open for reading, with the bound on its size.
// Throws InputError (without the option, which the caller names).
class InputFile {
 public:
  explicit InputFile(const std::string &path);
  ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  InputFile(InputFile &&) = delete;
  InputFile &operator=(InputFile &&) = delete;

  [[nodiscard]] bool is_regular() const { return regular_; }

  // Up to chunk.size() bytes; 0 at the end.
  std::size_t read(std::span<char> chunk);

  void rewind();

 private:
  std::FILE *file_;
  bool regular_ = false;
  std::size_t total_ = 0;
};

// The whole of a file the options name. Throws InputError (without the
// option, which the caller names): a folder, more than kMaxInputFileBytes,
// or why it can't be read.
std::string read_input_file(const std::string &path);

}  // namespace runner

#endif  // BENCH_BOARD_INPUT_FILE_HPP
