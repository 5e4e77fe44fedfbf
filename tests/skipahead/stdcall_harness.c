/* Calling-convention check of the 32-bit x86 build of Kandrel's seed.
 *
 * The five arguments are pushed right to left by hand and seed is called
 * with a bare call instruction: a stdcall routine must return with the stack
 * pointer exactly where it was before the pushes (it removes its 20 bytes);
 * a cdecl one would leave it 20 bytes lower. Then a table of calls through a
 * stdcall function pointer checks the results against 64-bit arithmetic.
 * Build: -m32 -fno-pic -no-pie (ebx is free for the asm and the call needs
 * no GOT register). Exit status 0 when every check passes. */
#include <stdint.h>
#include <stdio.h>

#include "skipahead/kandrel.h"

#if !defined(__i386__)
#error "this harness is for 32-bit x86 only"
#endif

/* x*a^e mod m by e single steps in 64-bit arithmetic. */
static int32_t steps(int32_t a, int32_t m, uint32_t e, int32_t x) {
  uint64_t v = (uint64_t)x;
  for (uint32_t i = 0; i < e; ++i) v = v * (uint64_t)a % (uint64_t)m;
  return (int32_t)v;
}

/* x*a^e mod m by binary exponentiation in 64-bit arithmetic. */
static int32_t power(int32_t a, int32_t m, uint64_t e, int32_t x) {
  uint64_t r = 1, b = (uint64_t)a % (uint64_t)m;
  for (; e != 0; e >>= 1) {
    if (e & 1) r = r * b % (uint64_t)m;
    b = b * b % (uint64_t)m;
  }
  return (int32_t)(r * (uint64_t)x % (uint64_t)m);
}

int main(void) {
  int failures = 0;

  /* Hand-made call: a=16807, m=2^31-1, mode 2, n=10000, x=1. */
  int32_t x = 1;
  int32_t args[5] = {16807, 2147483647, 2, 10000, 0};
  args[4] = (int32_t)(intptr_t)&x;
  uint32_t expected_esp, actual_esp;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl $12, %%esp\n\t" /* 16-byte aligned at the call after 5 pushes */
      "movl %%esp, %%ebx\n\t"
      "pushl 16(%%edi)\n\t"
      "pushl 12(%%edi)\n\t"
      "pushl 8(%%edi)\n\t"
      "pushl 4(%%edi)\n\t"
      "pushl 0(%%edi)\n\t"
      "call seed\n\t"
      "movl %%esp, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(actual_esp), "=b"(expected_esp)
      : "D"(args)
      : "ecx", "edx", "esi", "memory", "cc");
  if (actual_esp != expected_esp) {
    printf("FAIL: stack pointer after seed is %+d bytes off (stdcall removes 20)\n",
           (int)(actual_esp - expected_esp));
    ++failures;
  } else {
    printf("ok: seed removed its 20 bytes of arguments\n");
  }
  if (x != 1043618065) {
    printf("FAIL: 10^4 steps of 16807 from 1 gave %d, expected 1043618065\n", (int)x);
    ++failures;
  }

  /* Calls through a stdcall function pointer, checked against 64-bit
   * arithmetic. */
  void(__attribute__((stdcall)) * fn)(int32_t, int32_t, int32_t, int32_t, int32_t*) = seed;
  struct Case {
    int32_t a, m, mode, n, x;
  };
  static const struct Case cases[] = {
      {48271, 2147483647, 1, 4, 1},             /* 10^4 steps */
      {40014, 2147483563, 2, 1, 12345},         /* one step */
      {40692, 2147483399, 7, -777, 54321},      /* negative n */
      {2147483646, 2147483647, 2, 3, 2147483646},
      {40014, 2147483563, 1, 9, 1},
      {40692, 2147483399, 1, 18, 2},
      {16807, 2147483647, 2, 0, 99},            /* no step */
  };
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const struct Case* c = &cases[i];
    int32_t state = c->x;
    fn(c->a, c->m, c->mode, c->n, &state);
    uint64_t e = (uint64_t)(c->n < 0 ? -(int64_t)c->n : c->n);
    int32_t want;
    if (c->mode == 1) {
      uint64_t p = 1;
      for (uint64_t k = 0; k < e; ++k) p *= 10;
      want = power(c->a, c->m, p, c->x);
    } else {
      want = e <= 100000 ? steps(c->a, c->m, (uint32_t)e, c->x) : power(c->a, c->m, e, c->x);
    }
    if (state != want) {
      printf("FAIL: case %u gave %d, expected %d\n", i, (int)state, (int)want);
      ++failures;
    }
  }
  printf("%s: %d failure(s)\n", failures ? "FAIL" : "ok", failures);
  return failures ? 1 : 0;
}
