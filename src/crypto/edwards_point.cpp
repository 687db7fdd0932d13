#include "crypto/edwards_point.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Arithmetic modulo p = 2^255 - 19 in five limbs of 51 bits. A packet can carry tens of
// thousands of keys, so this is a dedicated small field implementation rather than a general
// big-number routine: one check costs 254 squarings and a dozen multiplications.
//
// Limb products need 128 bits. Where the compiler offers unsigned __int128 we use it; elsewhere
// (or when QV_FIELD25519_PORTABLE is defined, which the tests use to exercise this path) a
// two-word stand-in does the same job with 32-bit partial products.

namespace qv {
namespace {

using u64 = std::uint64_t;

constexpr u64 kMask51 = (u64{1} << 51) - 1;

#if defined(__SIZEOF_INT128__) && !defined(QV_FIELD25519_PORTABLE)

using Wide = unsigned __int128;

inline Wide mul64(u64 a, u64 b) { return static_cast<Wide>(a) * b; }
inline u64 low51(Wide w) { return static_cast<u64>(w) & kMask51; }
// Callers only shift values below 2^115, so the result fits in 64 bits.
inline u64 shr51(Wide w) { return static_cast<u64>(w >> 51); }

#else

struct Wide {
  u64 lo = 0;
  u64 hi = 0;
};

inline Wide operator+(Wide a, Wide b) {
  Wide r{a.lo + b.lo, a.hi + b.hi};
  r.hi += r.lo < a.lo ? 1 : 0;
  return r;
}

inline Wide& operator+=(Wide& a, u64 b) { return a = a + Wide{b, 0}; }

inline Wide mul64(u64 a, u64 b) {
  const u64 a_lo = a & 0xffffffffu, a_hi = a >> 32;
  const u64 b_lo = b & 0xffffffffu, b_hi = b >> 32;
  const u64 ll = a_lo * b_lo;
  const u64 lh = a_lo * b_hi;
  const u64 hl = a_hi * b_lo;
  const u64 hh = a_hi * b_hi;
  // The middle column collects three 32-bit quantities, so it cannot overflow 64 bits.
  const u64 middle = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
  Wide r;
  r.lo = (middle << 32) | (ll & 0xffffffffu);
  r.hi = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
  return r;
}

inline u64 low51(Wide w) { return w.lo & kMask51; }
inline u64 shr51(Wide w) { return (w.lo >> 51) | (w.hi << 13); }

#endif

// An element as five limbs, value = sum of limb[i] * 2^(51 i). Limbs may exceed 51 bits
// between operations; the multiplications accept limbs under 2^54, which keeps every column
// sum under 2^115, and they return limbs under 2^52.
struct Fe {
  u64 v[5];
};

// Folds 128-bit column sums back into limbs just over 51 bits.
inline Fe carry_wide(Wide r0, Wide r1, Wide r2, Wide r3, Wide r4) {
  r1 += shr51(r0);
  r2 += shr51(r1);
  r3 += shr51(r2);
  r4 += shr51(r3);
  // 2^255 = 19 (mod p), so what overflows the top limb comes back into the bottom one.
  Wide r0_low = mul64(shr51(r4), 19);
  r0_low += low51(r0);
  Fe h{{low51(r0_low), low51(r1), low51(r2), low51(r3), low51(r4)}};
  h.v[1] += shr51(r0_low);
  return h;
}

inline Fe fe_mul(const Fe& a, const Fe& b) {
  const u64 b1_19 = b.v[1] * 19, b2_19 = b.v[2] * 19, b3_19 = b.v[3] * 19, b4_19 = b.v[4] * 19;
  const Wide r0 = mul64(a.v[0], b.v[0]) + mul64(a.v[1], b4_19) + mul64(a.v[2], b3_19) +
                  mul64(a.v[3], b2_19) + mul64(a.v[4], b1_19);
  const Wide r1 = mul64(a.v[0], b.v[1]) + mul64(a.v[1], b.v[0]) + mul64(a.v[2], b4_19) +
                  mul64(a.v[3], b3_19) + mul64(a.v[4], b2_19);
  const Wide r2 = mul64(a.v[0], b.v[2]) + mul64(a.v[1], b.v[1]) + mul64(a.v[2], b.v[0]) +
                  mul64(a.v[3], b4_19) + mul64(a.v[4], b3_19);
  const Wide r3 = mul64(a.v[0], b.v[3]) + mul64(a.v[1], b.v[2]) + mul64(a.v[2], b.v[1]) +
                  mul64(a.v[3], b.v[0]) + mul64(a.v[4], b4_19);
  const Wide r4 = mul64(a.v[0], b.v[4]) + mul64(a.v[1], b.v[3]) + mul64(a.v[2], b.v[2]) +
                  mul64(a.v[3], b.v[1]) + mul64(a.v[4], b.v[0]);
  return carry_wide(r0, r1, r2, r3, r4);
}

// Squaring shares the symmetric cross terms, 15 products instead of 25; it dominates the cost.
inline Fe fe_sq(const Fe& a) {
  const u64 a0_2 = a.v[0] * 2, a1_2 = a.v[1] * 2, a3_19 = a.v[3] * 19, a4_19 = a.v[4] * 19;
  const Wide r0 = mul64(a.v[0], a.v[0]) + mul64(a1_2, a4_19) + mul64(a.v[2] * 2, a3_19);
  const Wide r1 = mul64(a0_2, a.v[1]) + mul64(a.v[2] * 2, a4_19) + mul64(a.v[3], a3_19);
  const Wide r2 = mul64(a0_2, a.v[2]) + mul64(a.v[1], a.v[1]) + mul64(a.v[3] * 2, a4_19);
  const Wide r3 = mul64(a0_2, a.v[3]) + mul64(a1_2, a.v[2]) + mul64(a.v[4], a4_19);
  const Wide r4 = mul64(a0_2, a.v[4]) + mul64(a1_2, a.v[3]) + mul64(a.v[2], a.v[2]);
  return carry_wide(r0, r1, r2, r3, r4);
}

inline Fe fe_sq_times(Fe a, int times) {
  for (int i = 0; i < times; ++i) a = fe_sq(a);
  return a;
}

inline Fe fe_add_small(Fe a, u64 k) {
  a.v[0] += k;
  return a;
}

// a - k for a small k, computed as a + 2p - k so no limb goes negative.
inline Fe fe_sub_small(Fe a, u64 k) {
  a.v[0] += 2 * (kMask51 - 18) - k;
  a.v[1] += 2 * kMask51;
  a.v[2] += 2 * kMask51;
  a.v[3] += 2 * kMask51;
  a.v[4] += 2 * kMask51;
  return a;
}

// Reduces to the unique representative in [0, p) with limbs of exactly 51 bits.
Fe fe_canonical(Fe h) {
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 4; ++i) {
      h.v[i + 1] += h.v[i] >> 51;
      h.v[i] &= kMask51;
    }
    h.v[0] += 19 * (h.v[4] >> 51);
    h.v[4] &= kMask51;
  }
  // Now h < 2^255 + small. h >= p exactly when h + 19 reaches 2^255; q is that carry.
  u64 q = (h.v[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (h.v[i] + q) >> 51;
  h.v[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    h.v[i + 1] += h.v[i] >> 51;
    h.v[i] &= kMask51;
  }
  h.v[4] &= kMask51;  // dropping 2^255 here completes the subtraction of q * p
  return h;
}

inline u64 load_le64(const std::uint8_t* s) {
  u64 r = 0;
  for (int i = 7; i >= 0; --i) r = (r << 8) | s[i];
  return r;
}

// The low 255 bits as they are; a value at or above p is simply a non-reduced element.
Fe fe_from_bytes(const Bytes32& s) {
  return Fe{{load_le64(&s[0]) & kMask51, (load_le64(&s[6]) >> 3) & kMask51,
             (load_le64(&s[12]) >> 6) & kMask51, (load_le64(&s[19]) >> 1) & kMask51,
             (load_le64(&s[24]) >> 12) & kMask51}};
}

// z^((p-1)/2) with (p-1)/2 = 2^254 - 10 = (2^250 - 1) * 2^4 + 6.
Fe fe_pow_half_order(const Fe& z) {
  const Fe z2 = fe_sq(z);
  const Fe z9 = fe_mul(fe_sq_times(z2, 2), z);
  const Fe z11 = fe_mul(z9, z2);
  const Fe z_5 = fe_mul(fe_sq(z11), z9);  // z^(2^5 - 1)
  const Fe z_10 = fe_mul(fe_sq_times(z_5, 5), z_5);
  const Fe z_20 = fe_mul(fe_sq_times(z_10, 10), z_10);
  const Fe z_40 = fe_mul(fe_sq_times(z_20, 20), z_20);
  const Fe z_50 = fe_mul(fe_sq_times(z_40, 10), z_10);
  const Fe z_100 = fe_mul(fe_sq_times(z_50, 50), z_50);
  const Fe z_200 = fe_mul(fe_sq_times(z_100, 100), z_100);
  const Fe z_250 = fe_mul(fe_sq_times(z_200, 50), z_50);
  const Fe z6 = fe_mul(fe_sq(z2), z2);
  return fe_mul(fe_sq_times(z_250, 4), z6);
}

// d = -121665 / 121666 (mod p).
constexpr Fe kD{{929955233495203, 466365720129213, 1662059464998953, 2033849074728123,
                 1442794654840575}};

bool decodes_by_arithmetic(const Bytes32& encoded) {
  const Fe y = fe_from_bytes(encoded);
  const Fe y2 = fe_sq(y);
  const Fe u = fe_sub_small(y2, 1);
  const Fe v = fe_add_small(fe_mul(kD, y2), 1);
  // u/v is a square exactly when u*v is (v is never 0: -1/d is not a square). Euler's
  // criterion gives 1 for a non-zero square, 0 for zero and p - 1 otherwise.
  const Fe chi = fe_canonical(fe_pow_half_order(fe_mul(u, v)));
  const bool high_limbs_zero = (chi.v[1] | chi.v[2] | chi.v[3] | chi.v[4]) == 0;
  return high_limbs_zero && chi.v[0] <= 1;
}

// The last few keys that decoded, per thread. Stored records repeat the same handful of keys
// (a post's author, read back at every part of its file; the authors of a history page), and
// a hit costs a few comparisons instead of the exponentiation. Only keys that decoded are
// kept, so a miss is answered by the arithmetic as before.
constexpr std::size_t kRememberedPoints = 8;

struct RecentPoints {
  std::array<Bytes32, kRememberedPoints> keys{};
  std::size_t filled = 0;
  std::size_t next = 0;
};

thread_local RecentPoints recent_points;

}  // namespace

bool ed25519_point_decodes(const Bytes32& encoded) {
  RecentPoints& recent = recent_points;
  for (std::size_t i = 0; i < recent.filled; ++i) {
    if (recent.keys[i] == encoded) return true;
  }
  if (!decodes_by_arithmetic(encoded)) return false;
  recent.keys[recent.next] = encoded;
  recent.next = (recent.next + 1) % kRememberedPoints;
  if (recent.filled < kRememberedPoints) ++recent.filled;
  return true;
}

}  // namespace qv
