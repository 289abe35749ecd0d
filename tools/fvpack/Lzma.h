// LZMA streams in the "alone" format, as the firmware's LZMA section holds them: 5 bytes of
// properties (lc, lp, pb packed into one byte, then the dictionary size), the uncompressed size
// as a little-endian UINT64, then the compressed data. Through liblzma.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace fvpack {

// A stream that cannot be decoded, or data that cannot be encoded; the message says why.
class LzmaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr size_t LZMA_PROPERTIES_SIZE = 5;
inline constexpr size_t LZMA_HEADER_SIZE = LZMA_PROPERTIES_SIZE + 8;
// The size field of a stream whose writer did not say its size (and ends it with an end
// marker): a firmware's decompressor, which sizes its output from this field, refuses it.
inline constexpr uint64_t LZMA_UNKNOWN_SIZE = ~uint64_t{0};

// The uncompressed size the stream's header gives.
uint64_t LzmaStatedSize(const uint8_t *Stream, size_t Size);

// The data the stream holds, at most Most bytes; throws LzmaError.
std::vector<uint8_t> LzmaDecode(const uint8_t *Stream, size_t Size, size_t Most);

// Data as a stream with the properties of Properties (another stream's first 5 bytes) and the
// real uncompressed size in its header; throws LzmaError.
std::vector<uint8_t> LzmaEncode(const std::vector<uint8_t> &Data, const uint8_t *Properties);

}  // namespace fvpack
