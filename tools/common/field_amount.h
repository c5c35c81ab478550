// Amounts of the application records: the little-endian binary64 encoding in
// which they are stored, the validity rule, and the walk over an amount list
// that zeroes every invalid amount.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline constexpr std::size_t amount_width = 8;

// Reads and writes one stored amount at `bytes` (8 bytes, least significant
// byte first), whatever the host's byte order.
double decode_amount(const std::uint8_t* bytes);
void encode_amount(std::uint8_t* bytes, double value);

// 1 when the amount is a NaN, beyond +-1e11, or non-zero and strictly between
// -0.005 and 0.005 (a value no till produces, so the bytes are damaged); else 0.
int amount_is_invalid(double amount);

struct AmountScan {
  std::uint16_t invalid_count = 0;
  // Place (1-based) in the list of the last invalid amount, 0 when none.
  std::uint16_t last_invalid_place = 0;
};

// Whether any amount at `positions` of `record` is invalid: the quick test
// that nearly every record of a sound file passes, two amounts at a time
// where the processor has the instructions for it.
bool any_invalid_amount(const std::uint8_t* record, std::span<const std::uint16_t> positions);

// The quick test for an amount list fixed when the program is built (a
// record type's): the same answer as any_invalid_amount on that list, with
// the list's positions in the code instead of loaded for each amount, and two
// amounts that lie side by side taken with one load. A walk makes the test
// once a record, and the list's loads were most of its cost.
using QuickAmountTest = bool (*)(const std::uint8_t* record);
template <const auto& positions>
bool any_invalid_amount_in(const std::uint8_t* record);

// Tests the amounts at `positions` of `record`, in list order, and replaces
// each invalid one with positive zero. `quick`, when given, is the list's
// own quick test (any_invalid_amount_in).
AmountScan zero_invalid_amounts(std::uint8_t* record, std::span<const std::uint16_t> positions,
                                QuickAmountTest quick = nullptr);

#if defined(__SSE2__)

namespace amount_pairs {

constexpr std::uint64_t sign_bit = 0x8000000000000000ULL;

// Amounts `place` and `place + 1` of the list in the lanes of one register:
// one unaligned load where they are adjacent, else two. Stored amounts are
// at any byte position, so they are never loaded through a double pointer.
template <const auto& positions, std::size_t place>
__m128d load_pair(const std::uint8_t* record) {
  if constexpr (positions[place + 1] == positions[place] + 8) {
    return _mm_castsi128_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(record + positions[place])));
  } else {
    double low;
    double high;
    std::memcpy(&low, record + positions[place], sizeof low);
    std::memcpy(&high, record + positions[place + 1], sizeof high);
    return _mm_set_pd(high, low);
  }
}

// The rule on both lanes, as any_invalid_amount applies it (field_amount.cpp
// says why these compares are the rule), or-ed into the two verdicts.
struct Verdicts {
  __m128d beyond = _mm_setzero_pd();
  __m128d too_small = _mm_setzero_pd();

  void take(__m128d amounts) {
    const __m128d magnitude =
        _mm_and_pd(amounts, _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(~sign_bit))));
    beyond = _mm_or_pd(beyond, _mm_cmpnle_pd(magnitude, _mm_set1_pd(1e11)));
    const __m128d one_less = _mm_castsi128_pd(_mm_sub_epi64(_mm_castpd_si128(magnitude), _mm_set1_epi64x(1)));
    too_small = _mm_or_pd(
        too_small,
        _mm_cmplt_pd(one_less, _mm_set1_pd(std::bit_cast<double>(std::bit_cast<std::uint64_t>(0.005) - 1))));
  }
};

template <const auto& positions, std::size_t... pair>
bool any_invalid(const std::uint8_t* record, std::index_sequence<pair...>) {
  Verdicts verdicts;
  (verdicts.take(load_pair<positions, 2 * pair>(record)), ...);
  if constexpr (positions.size() % 2 != 0) {
    // The last amount of an odd list, in both lanes.
    double last;
    std::memcpy(&last, record + positions[positions.size() - 1], sizeof last);
    verdicts.take(_mm_set1_pd(last));
  }
  return _mm_movemask_pd(_mm_or_pd(verdicts.beyond, verdicts.too_small)) != 0;
}

}  // namespace amount_pairs

template <const auto& positions>
bool any_invalid_amount_in(const std::uint8_t* record) {
  return amount_pairs::any_invalid<positions>(record, std::make_index_sequence<positions.size() / 2>{});
}

#else

template <const auto& positions>
bool any_invalid_amount_in(const std::uint8_t* record) {
  return any_invalid_amount(record, positions);
}

#endif
