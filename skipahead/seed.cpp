#include "skipahead/seed.h"

namespace skipahead {

namespace {

// Residue of v in 0..m-1 for any sign of v. In: m >= 1.
std::int32_t reduce(std::int32_t v, std::int32_t m) {
  std::int32_t r = v % m;
  return r < 0 ? r + m : r;
}

// One stage of right-to-left binary exponentiation: base^exponent mod m.
// base is the operand that multmod halves. In: 0 <= base < m, m >= 1.
std::int32_t power_stage(std::int32_t base, std::uint32_t exponent, std::int32_t m) {
  std::int32_t result = 1 % m;
  while (exponent != 0) {
    if (exponent & 1u) result = multmod(base, result, m);
    exponent >>= 1;
    if (exponent == 0) break;  // no higher bit: skip the unused squaring
    base = multmod(base, base, m);
  }
  return result;
}

// 10^k as a plain 32-bit power. In: 0 <= k <= 9.
std::uint32_t power_of_ten(std::uint32_t k) {
  std::uint32_t p = 1;
  while (k-- > 0) p *= 10;
  return p;
}

}  // namespace

std::int32_t multmod(std::int32_t s, std::int32_t t, std::int32_t m) {
  if (s >= m) s %= m;  // keeps q = m div s at 1 or more
  if (s <= 0) return 0;  // no Schrage step with a zero divisor
  // acc holds the true partial sum minus m, so -m < acc <= 0.
  std::int32_t acc = -m;
  while (s > 32768) {
    if (s & 1) {
      acc += t;
      if (acc > 0) acc -= m;
    }
    s /= 2;
    const std::int32_t u = (t - m) + t;  // 2t - m, never above m
    t = u >= 0 ? u : u + m;
  }
  // Schrage: with q = m div s and r = m mod s, s*(t mod q) - r*(t div q) is
  // congruent to s*t; for s <= 32768 neither product overflows.
  const std::int32_t q = m / s;
  const std::int32_t r = m % s;
  std::int32_t p = s * (t % q) - r * (t / q);
  while (p < 0) p += m;
  std::int32_t sum = acc + p;
  if (sum < 0) sum += m;
  return sum;
}

std::int32_t totient(std::int32_t m) {
  std::int32_t rest = m;
  std::int32_t phi = m;
  for (std::int32_t p = 2; static_cast<std::int64_t>(p) * p <= rest; p += (p == 2 ? 1 : 2)) {
    if (rest % p != 0) continue;
    while (rest % p == 0) rest /= p;
    phi -= phi / p;
  }
  if (rest > 1) phi -= phi / rest;
  return phi;
}

std::int32_t powermod(std::int32_t a, std::int32_t m, std::int32_t mode, std::uint32_t e) {
  if (mode != 1) return power_stage(a, e, m);
  if (e <= 9) return power_stage(a, power_of_ten(e), m);
  if (e <= 18) {
    const std::int32_t first = power_stage(a, 1000000000u, m);
    return power_stage(first, power_of_ten(e - 9), m);
  }
  // 10^e no longer fits the two stages: reduce it modulo phi(m). Since
  // 10^e >= log2(m), a^(10^e) = a^(phi + (10^e mod phi)) mod m for every a.
  const std::int32_t phi = totient(m);
  const std::int32_t ten_mod_phi = power_stage(10 % phi, e, phi);
  const std::uint32_t exponent =
      static_cast<std::uint32_t>(phi) + static_cast<std::uint32_t>(ten_mod_phi);
  return power_stage(a, exponent, m);
}

void seed(std::int32_t a, std::int32_t m, std::int32_t mode, std::int32_t n, std::int32_t& x) {
  if (m < 2) return;
  // |n| as an unsigned magnitude, so that INT32_MIN gives 2^31.
  const std::uint32_t e = n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
  const std::int32_t state = reduce(x, m);
  if (state == 0) {
    x = 0;
    return;
  }
  const std::int32_t b = powermod(reduce(a, m), m, mode, e);
  x = multmod(state, b, m);
}

}  // namespace skipahead
