#include "emu/thumb.hpp"

namespace emu::thumb {

bool pure16(std::uint16_t hw) {
  const unsigned top = hw >> 12U;
  switch (top) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:  // shifts, add/sub, mov/cmp/add/sub immediate
    case 0x4:  // data processing, hi-register ops, BX, BLX, LDR literal
      return true;
    case 0x5:
      return ((hw >> 9U) & 7U) >= 3U;  // register-offset: 000 STR, 001 STRH, 010 STRB store; the rest load
    case 0x6:
    case 0x7:
    case 0x8:
    case 0x9:
      return (hw & 0x0800U) != 0;  // immediate-offset and SP-relative: bit 11 set is a load
    case 0xA:
      return true;  // ADR, ADD SP
    case 0xB: {
      const unsigned op = (hw >> 8U) & 0xFU;
      if (op == 0x0 || op == 0x2 || op == 0xA) {
        return true;  // SP adjust, extends, REV
      }
      if (op == 0x1 || op == 0x3 || op == 0x9 || op == 0xB) {
        return true;  // CBZ, CBNZ
      }
      if (op == 0xF) {
        return (hw & 0x000FU) != 0 || hw == 0xBF00U;  // IT, NOP (not WFI/WFE/SEV/YIELD)
      }
      return false;  // PUSH, POP, CPS, BKPT
    }
    case 0xC:
      return (hw & 0x0800U) != 0;  // LDM yes, STM no
    case 0xD:
      return ((hw >> 8U) & 0xFU) < 0xEU;  // conditional branch; not UDF or SVC
    case 0xE:
      return true;  // unconditional branch (0xE800 and up start 32-bit instructions and don't come here)
    default:
      return false;
  }
}

bool pure32(std::uint16_t hw1, std::uint16_t hw2) {
  if ((hw1 & 0xFE00U) == 0xE800U) {
    return (hw1 & 0x0010U) != 0;  // LDM/LDRD/LDREX/TBB yes; STM/STRD/STREX no
  }
  if ((hw1 & 0xFE00U) == 0xEA00U) {
    return true;  // data processing, shifted register
  }
  if ((hw1 & 0xF800U) == 0xF000U) {
    if ((hw2 & 0x8000U) == 0) {
      return true;  // data processing, immediate
    }
    const unsigned op = hw2 & 0xD000U;
    if (op == 0x9000U || op == 0xD000U) {
      return true;  // B.W, BL
    }
    if (op == 0x8000U) {
      return ((hw1 >> 6U) & 0xEU) != 0xEU;  // Bcc.W; condition 111x is MSR/MRS/hints/barriers
    }
    return false;  // BLX immediate (to ARM state: faults) and the rest of misc control
  }
  if ((hw1 & 0xFE00U) == 0xF800U) {
    return (hw1 & 0x0010U) != 0;  // 0xF8xx, 0xF9xx: single loads yes, stores no
  }
  if ((hw1 & 0xFE00U) == 0xFA00U) {
    return true;  // 0xFAxx, 0xFBxx: data processing register, multiply, divide
  }
  return false;  // coprocessor and anything else
}

bool accesses_data(std::uint16_t hw1, std::uint16_t hw2) {
  if (is_wide(hw1)) {
    if ((hw1 & 0xFE00U) == 0xE800U) {
      return true;  // LDM/STM, LDRD/STRD, exclusives, TBB/TBH
    }
    if ((hw1 & 0xFE00U) == 0xF800U) {
      return (hw1 & 0x000FU) != 0xFU;  // single loads and stores; Rn = PC is a literal
    }
    (void)hw2;
    return false;
  }
  const unsigned top = hw1 >> 12U;
  if (top == 0x4) {
    return false;  // LDR literal (0x48xx) and data processing
  }
  if (top >= 0x5 && top <= 0x9) {
    return true;  // register and immediate offsets, SP-relative
  }
  if (top == 0xB) {
    const unsigned op = (hw1 >> 8U) & 0xFU;
    return op == 0x4 || op == 0x5 || op == 0xC || op == 0xD;  // PUSH, POP
  }
  return top == 0xC;  // LDM, STM
}

BlockInfo classify(std::span<const std::uint16_t> code) {
  BlockInfo info;
  for (std::size_t i = 0; i < code.size();) {
    ++info.instructions;
    const std::uint16_t hw = code[i];
    if (is_wide(hw)) {
      if (i + 1 < code.size()) {
        info.pure = info.pure && pure32(hw, code[i + 1]);
      } else {
        info.pure = false;
      }
      info.ends_in_wfi = false;
      i += 2;
    } else {
      info.pure = info.pure && pure16(hw);
      info.ends_in_wfi = hw == wfi;
      i += 1;
    }
  }
  return info;
}

}  // namespace emu::thumb
