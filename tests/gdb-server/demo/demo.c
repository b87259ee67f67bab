/* A small Cortex-M3 program for the debugger's tests: a function to break
 * in and finish out of, RAM globals to print and watch, and a loop that runs
 * until something stops it. Built with the cross compiler, with symbols. */
#include <stdint.h>

struct Queue {
  uint32_t head;
  uint32_t tail;
  uint8_t data[8];
};

struct Queue queue;            /* .bss */
uint32_t initial = 0x1234u;    /* .data, copied from flash at start */
volatile uint32_t spins;       /* counts the loop's passes */
volatile uint32_t flag;        /* written only after main's first pass */

__attribute__((noinline)) uint32_t push(uint8_t byte) {
  queue.data[queue.head % sizeof queue.data] = byte;
  queue.head = queue.head + 1u;
  return queue.head;
}

__attribute__((noinline)) void spin(void) {
  for (;;) {
    spins = spins + 1u;
  }
}

int main(void) {
  uint32_t total = 0;
  for (uint8_t i = 1; i <= 3; ++i) {
    total += push(i);
  }
  flag = total + initial;
  spin();
  return 0;
}

extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;

void Reset_Handler(void) {
  const uint32_t *from = &_sidata;
  for (uint32_t *to = &_sdata; to < &_edata;) {
    *to++ = *from++;
  }
  for (uint32_t *to = &_sbss; to < &_ebss;) {
    *to++ = 0;
  }
  (void)main();
  for (;;) {
  }
}

__attribute__((section(".vectors"), used)) const uintptr_t vectors[2] = {
    (uintptr_t)&_estack,
    (uintptr_t)&Reset_Handler,
};
