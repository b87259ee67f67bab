/*
 * Reads a file in chunks and counts the bytes as they come, so the size limit also holds for pipes
 * and devices that report no useful size. Callers repeat read() until it returns 0.
 */
#include "input_file.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "values.hpp"

namespace runner {

namespace {

std::string reason(int error) { return std::generic_category().message(error); }

}  // namespace

InputFile::InputFile(const std::string &path) : file_(std::fopen(path.c_str(), "rbe")) {
  if (file_ == nullptr) {
    throw InputError("cannot read: " + reason(errno));
  }
  struct stat info {};
  if (::fstat(::fileno(file_), &info) != 0) {
    // A constructor that throws never reaches the destructor, so the stream is closed by hand;
    // errno is saved first because fclose can change it.
    const int error = errno;
    (void)std::fclose(file_);
    throw InputError("cannot read: " + reason(error));
  }
  if (S_ISDIR(info.st_mode)) {
    (void)std::fclose(file_);
    throw InputError("is a folder");
  }
  regular_ = S_ISREG(info.st_mode);
}

InputFile::~InputFile() { (void)std::fclose(file_); }

std::size_t InputFile::read(std::span<char> chunk) {
  const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file_);
  // Bytes read before an error are still handed out; the error is thrown by the call that gets
  // none.
  if (n == 0 && std::ferror(file_) != 0) {
    throw InputError("cannot read: " + reason(errno));
  }
  total_ += n;
  // Exactly 64 MiB passes, one byte more is refused.
  if (total_ > kMaxInputFileBytes) {
    throw InputError("larger than " + std::to_string(kMaxInputFileBytes >> 20U) + " MiB");
  }
  return n;
}

void InputFile::rewind() {
  std::rewind(file_);
  // The limit applies to each pass: reading a 40 MiB file twice must not count as 80.
  total_ = 0;
}

std::string read_input_file(const std::string &path) {
  InputFile file(path);
  std::string text;
  std::array<char, kReadChunk> chunk{};
  while (const std::size_t n = file.read(chunk)) {
    text.append(chunk.data(), n);
  }
  return text;
}

}  // namespace runner
