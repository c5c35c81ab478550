#include "tools/common/field_amount.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One 8-byte load; the stored order is little-endian whatever the host's.
std::uint64_t load_amount_bits(const std::uint8_t* bytes) {
  std::uint64_t bits;
  std::memcpy(&bits, bytes, sizeof bits);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t swapped = 0;
    for (std::size_t i = 0; i < amount_width; ++i) swapped = (swapped << 8) | ((bits >> (8 * i)) & 0xFF);
    bits = swapped;
  }
  return bits;
}

constexpr std::uint64_t sign_bit = 0x8000000000000000ULL;

// The rule on the magnitude's bits: for binary64 without its sign bit the
// order of the bit patterns is the order of the magnitudes, with infinity
// above every finite value and every NaN above infinity. So "NaN or beyond
// 1e11" is one comparison, and "non-zero and below 0.005" another (a
// magnitude of 0 wraps to the largest value when 1 is taken off).
constexpr std::uint64_t limit_bits = std::bit_cast<std::uint64_t>(1e11);
constexpr std::uint64_t smallest_bits = std::bit_cast<std::uint64_t>(0.005);

bool invalid_bits(std::uint64_t bits) {
  const std::uint64_t magnitude = bits & ~sign_bit;
  return (magnitude > limit_bits) | (magnitude - 1 < smallest_bits - 1);
}

}  // namespace

double decode_amount(const std::uint8_t* bytes) { return std::bit_cast<double>(load_amount_bits(bytes)); }

void encode_amount(std::uint8_t* bytes, double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < amount_width; ++i) {
    bytes[i] = static_cast<std::uint8_t>(bits & 0xFF);
    bits >>= 8;
  }
}

int amount_is_invalid(double amount) { return invalid_bits(std::bit_cast<std::uint64_t>(amount)) ? 1 : 0; }

#if defined(__SSE2__)

namespace {

// Two amounts into the lanes of one register. Stored amounts are at any byte
// position, so they are copied, never loaded through a double pointer.
__m128d load_amount_pair(const std::uint8_t* first, const std::uint8_t* second) {
  double low;
  double high;
  std::memcpy(&low, first, sizeof low);
  std::memcpy(&high, second, sizeof high);
  return _mm_set_pd(high, low);
}

}  // namespace

// The same rule on two amounts at a time, as compares of the magnitudes:
// "not at most 1e11" holds for NaN and for everything beyond. The other
// fault, a non-zero magnitude below 0.005, is the bit pattern's test again:
// one taken off the magnitude's bits, zero becomes all ones (a NaN, which
// compares below nothing), and every other magnitude the pattern just below
// it, so "below the pattern below 0.005's" is one compare. Compares of doubles see
// subnormals as the non-zero values they are, as the bit patterns do: the
// programs never switch the processor to flushing them to zero (they are
// not built with -ffast-math). This x86 path only runs little-endian, so
// the stored bytes are the value's own.
bool any_invalid_amount(const std::uint8_t* record, std::span<const std::uint16_t> positions) {
  const __m128d magnitude_mask = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(~sign_bit)));
  const __m128d limit = _mm_set1_pd(1e11);
  const __m128d below_smallest = _mm_set1_pd(std::bit_cast<double>(smallest_bits - 1));
  const __m128i one = _mm_set1_epi64x(1);
  __m128d beyond = _mm_setzero_pd();
  __m128d too_small = _mm_setzero_pd();
  std::size_t place = 0;
  for (; place + 2 <= positions.size(); place += 2) {
    __m128d magnitude = _mm_and_pd(
        load_amount_pair(record + positions[place], record + positions[place + 1]), magnitude_mask);
    beyond = _mm_or_pd(beyond, _mm_cmpnle_pd(magnitude, limit));
    const __m128d one_less = _mm_castsi128_pd(_mm_sub_epi64(_mm_castpd_si128(magnitude), one));
    too_small = _mm_or_pd(too_small, _mm_cmplt_pd(one_less, below_smallest));
  }
  bool any = _mm_movemask_pd(_mm_or_pd(beyond, too_small)) != 0;
  if (place < positions.size()) any |= invalid_bits(load_amount_bits(record + positions[place]));
  return any;
}

#else

bool any_invalid_amount(const std::uint8_t* record, std::span<const std::uint16_t> positions) {
  bool any = false;
  for (const std::uint16_t position : positions) any |= invalid_bits(load_amount_bits(record + position));
  return any;
}

#endif

AmountScan zero_invalid_amounts(std::uint8_t* record, std::span<const std::uint16_t> positions,
                                QuickAmountTest quick) {
  AmountScan scan;
  // Nearly every record of a sound file has no invalid amount: one pass
  // without branches says so, and only a record with one is looked at again.
  if (!(quick != nullptr ? quick(record) : any_invalid_amount(record, positions))) return scan;
  for (std::size_t place = 0; place < positions.size(); ++place) {
    std::uint8_t* amount = record + positions[place];
    if (!invalid_bits(load_amount_bits(amount))) continue;
    ++scan.invalid_count;
    scan.last_invalid_place = static_cast<std::uint16_t>(place + 1);
    encode_amount(amount, 0.0);
  }
  return scan;
}
