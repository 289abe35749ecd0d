#include "tools/fvpack/Lzma.h"

#include <lzma.h>

#include <algorithm>

namespace fvpack {

namespace {
constexpr uint64_t kMostDictionaryBytes = uint64_t{256} << 20;
// What the decoder needs beside its dictionary: its probability tables and state.
constexpr uint64_t kDecoderOverhead = uint64_t{1} << 20;
}  // namespace

uint64_t LzmaStatedSize(const uint8_t *Stream, size_t Size) {
  if (Size < LZMA_HEADER_SIZE) {
    throw LzmaError("an LZMA stream of " + std::to_string(Size) + " bytes has no room for its " +
                    std::to_string(LZMA_HEADER_SIZE) + "-byte header");
  }
  uint64_t Stated = 0;
  for (size_t Index = 8; Index-- > 0;) {
    Stated = Stated << 8 | Stream[LZMA_PROPERTIES_SIZE + Index];
  }
  return Stated;
}

std::vector<uint8_t> LzmaDecode(const uint8_t *Stream, size_t Size, size_t Most) {
  uint64_t Stated = LzmaStatedSize(Stream, Size);
  if (Stated != LZMA_UNKNOWN_SIZE && Stated > Most) {
    throw LzmaError("the LZMA stream says it holds " + std::to_string(Stated) +
                    " bytes, more than the " + std::to_string(Most) + " this tool unpacks");
  }
  lzma_stream Decoder = LZMA_STREAM_INIT;
  // The decoder's memory is the dictionary the stream's properties ask for, up to 4 GiB, before
  // a byte is decoded. Platforms compress with 16 MiB or less, and no image this tool reads
  // unpacks to more than kMostDictionaryBytes, so a larger dictionary is of no use to a real
  // stream and is refused rather than allocated.
  if (lzma_alone_decoder(&Decoder, kMostDictionaryBytes + kDecoderOverhead) != LZMA_OK) {
    throw LzmaError("liblzma cannot start a decoder");
  }
  // The output grows with what the stream decodes to, from a start that the stream's own size
  // could give (LZMA packs at most some thousand times), never from the size its header
  // states: a stream of a few bytes that states 255 MiB costs what its bytes decode to.
  size_t Limit = Stated != LZMA_UNKNOWN_SIZE ? static_cast<size_t>(Stated) : Most;
  std::vector<uint8_t> Out(std::min(Limit, std::max<size_t>(size_t{1} << 16, Size * 4)));
  Decoder.next_in = Stream;
  Decoder.avail_in = Size;
  lzma_ret Result = LZMA_OK;
  size_t Done = 0;
  while (true) {
    if (Done == Out.size()) {
      if (Out.size() >= Limit) {
        break;
      }
      Out.resize(Out.size() > Limit / 2 ? Limit : Out.size() * 2);
    }
    Decoder.next_out = Out.data() + Done;
    Decoder.avail_out = Out.size() - Done;
    Result = lzma_code(&Decoder, LZMA_FINISH);
    Done = Out.size() - Decoder.avail_out;
    if (Result != LZMA_OK) {
      break;
    }
  }
  lzma_end(&Decoder);
  if (Result != LZMA_OK && Result != LZMA_STREAM_END) {
    throw LzmaError(std::string("the LZMA stream cannot be decoded (liblzma: ") +
                    (Result == LZMA_DATA_ERROR      ? "corrupt data"
                     : Result == LZMA_FORMAT_ERROR  ? "not an LZMA stream"
                     : Result == LZMA_OPTIONS_ERROR ? "properties it does not take"
                     : Result == LZMA_BUF_ERROR     ? "the stream is cut short"
                     : Result == LZMA_MEMLIMIT_ERROR
                         ? "a dictionary larger than the " + std::to_string(kMostDictionaryBytes) +
                               " bytes this tool gives a decoder"
                                                    : "error " + std::to_string(Result)) +
                    ")");
  }
  if (Result == LZMA_OK && Stated == LZMA_UNKNOWN_SIZE) {
    throw LzmaError("the LZMA stream holds more than the " + std::to_string(Most) +
                    " bytes this tool unpacks");
  }
  if (Stated != LZMA_UNKNOWN_SIZE && Done != Stated) {
    throw LzmaError("the LZMA stream says it holds " + std::to_string(Stated) +
                    " bytes but ends after " + std::to_string(Done));
  }
  Out.resize(Done);
  return Out;
}

std::vector<uint8_t> LzmaEncode(const std::vector<uint8_t> &Data, const uint8_t *Properties) {
  lzma_options_lzma Options;
  if (lzma_lzma_preset(&Options, 9) != 0) {
    throw LzmaError("liblzma has no preset 9");
  }
  // The other stream's lc, lp and pb (one byte: (pb * 5 + lp) * 9 + lc) and dictionary size:
  // the firmware's decoder was built for what the platform's own build wrote.
  uint8_t Packed = Properties[0];
  if (Packed >= 9 * 5 * 5) {
    throw LzmaError("LZMA properties byte " + std::to_string(Packed) + " is no lc/lp/pb");
  }
  Options.lc = Packed % 9;
  Options.lp = Packed / 9 % 5;
  Options.pb = Packed / 45;
  uint32_t Dictionary = 0;
  for (size_t Index = LZMA_PROPERTIES_SIZE; Index-- > 1;) {
    Dictionary = Dictionary << 8 | Properties[Index];
  }
  Options.dict_size = std::max<uint32_t>(Dictionary, LZMA_DICT_SIZE_MIN);

  lzma_stream Encoder = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&Encoder, &Options) != LZMA_OK) {
    throw LzmaError("liblzma refuses the LZMA properties of the stream it replaces");
  }
  std::vector<uint8_t> Out(Data.size() + Data.size() / 2 + 4096);
  Encoder.next_in = Data.data();
  Encoder.avail_in = Data.size();
  Encoder.next_out = Out.data();
  Encoder.avail_out = Out.size();
  lzma_ret Result = lzma_code(&Encoder, LZMA_FINISH);
  size_t Written = Out.size() - Encoder.avail_out;
  lzma_end(&Encoder);
  if (Result != LZMA_STREAM_END || Written < LZMA_HEADER_SIZE) {
    throw LzmaError("liblzma could not compress " + std::to_string(Data.size()) + " bytes");
  }
  Out.resize(Written);
  // liblzma's "alone" encoder writes the size as unknown and ends the stream with a marker;
  // the firmware sizes its output from the header, so the header says the real size (the
  // marker after the last byte is then not read).
  for (size_t Index = 0; Index < 8; Index++) {
    Out[LZMA_PROPERTIES_SIZE + Index] = static_cast<uint8_t>(uint64_t{Data.size()} >> (8 * Index));
  }
  return Out;
}

}  // namespace fvpack
