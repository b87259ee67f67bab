// The recorder's figures in the formats the tools read: a profile as valgrind's callgrind writes it (for
// callgrind_annotate and KCachegrind), line and branch coverage as an lcov tracefile (for genhtml, lcov -a).
#pragma once

#include <ostream>
#include <string>

#include "emu/insight/recorder.hpp"

namespace emu::insight {

// Events: Cycles (board cycles), Instructions, FlashWait (board cycles of flash and bus waits, within Cycles);
// costs per source line of each function, and each call's inclusive costs at its line. `command` names the run.
void write_callgrind(const Recorder &recorder, std::ostream &out, const std::string &command);

// Every source line with code in the map's images (DA: the runs of its most run instruction), each function (FN,
// FNDA: the runs of its first instruction) and each decision (BRDA: branch 0 taken, 1 not taken; "-" when the
// decision never ran), one record per source file.
void write_lcov(const Recorder &recorder, std::ostream &out, const std::string &test_name);

}  // namespace emu::insight
