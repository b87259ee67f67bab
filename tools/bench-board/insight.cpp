/*
 * Records the core's instructions while the board runs and turns them into profile and coverage
 * files afterwards. The constructor maps the image and its starter, opens the outputs and only
 * then installs the recorder as the core's observer; write() detaches it, finishes it at the
 * core's current time and writes the files asked for. The board must outlive this object, whose
 * destructor still calls the core.
 */
#include "insight.hpp"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "emu/insight/reports.hpp"
#include "file_option.hpp"
#include "quote.hpp"
#include "runner.hpp"

namespace runner {

EmulatedInsight::File EmulatedInsight::open(const char *option, const std::string &path) {
  // With an empty path the file stays null, which put(), write() and the destructor take to mean
  // there is nothing to write or close.
  File f{option, path, nullptr};
  if (path.empty()) {
    return f;
  }
  f.file = open_output(option, path, [&path] { return open_output_file(path); });
  return f;
}

EmulatedInsight::EmulatedInsight(emu::EmulatedBoard &board, const Options &options, std::string command)
    : board_(board), command_(std::move(command)) {
  const std::filesystem::path image = options.image_path;
  const std::filesystem::path starter =
      options.starter_path.empty() ? image.parent_path() / "starter.elf" : std::filesystem::path(options.starter_path);
  try {
    map_.add(image);
    map_.add(starter);
  } catch (const emu::insight::ImageError &e) {
    throw SetupError(std::string("--image: ") + e.what());
  }
  // The lcov test name: letters, digits and underscores only.
  test_name_ = image.stem().string();
  // An image named fw-1.2.elf has the stem fw-1.2 and becomes fw_1_2. The cast matters because
  // isalnum is undefined for negative char values.
  for (char &c : test_name_) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      c = '_';
    }
  }
  profile_ = open("--profile", options.profile_path);
  coverage_ = open("--coverage", options.coverage_path);
  recorder_ = std::make_unique<emu::insight::Recorder>(map_, board.core().time());
  board.core().observe_instructions(recorder_.get());
}

EmulatedInsight::~EmulatedInsight() {
  // Clears the core's pointer before the recorder behind it is destroyed, for runs that end
  // without write().
  board_.core().observe_instructions(nullptr);
  for (File *f : {&profile_, &coverage_}) {
    if (f->file != nullptr) {
      (void)std::fclose(f->file);
    }
  }
}

void EmulatedInsight::put(File &f, const std::string &text) {
  if (f.file == nullptr) {
    return;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f.file) == text.size();
  // Buffered data may fail to reach the disk only at fclose, so its result counts too. The pointer
  // is cleared before the throw, or the destructor would close the stream again.
  const int closed = std::fclose(f.file);
  f.file = nullptr;
  if (!ok || closed != 0) {
    throw std::runtime_error(f.option + " " + quote_input(f.path) + ": cannot write: " +
                             std::generic_category().message(errno));
  }
}

void EmulatedInsight::write() {
  if (written_) {
    return;
  }
  // Set before the work, so a call after a failed write does not try again.
  written_ = true;
  board_.core().observe_instructions(nullptr);
  recorder_->finish(board_.core().time());
  if (profile_.file != nullptr) {
    std::ostringstream out;
    emu::insight::write_callgrind(*recorder_, out, command_);
    put(profile_, out.str());
  }
  if (coverage_.file != nullptr) {
    std::ostringstream out;
    emu::insight::write_lcov(*recorder_, out, test_name_);
    put(coverage_, out.str());
  }
}

}  // namespace runner
