#include "tools/fvpack/PeImage.h"

#include <cstring>

namespace fvpack {

// The core skips, without a word, a driver file whose PE32 section is not an image: refuse it
// here instead.
void CheckImage(const Bytes &Image, const std::string &Path) {
  bool Ok = Image.size() >= 0x40 && Image[0] == 'M' && Image[1] == 'Z';
  if (Ok) {
    uint32_t PeOffset = static_cast<uint32_t>(Image[0x3C]) | Image[0x3D] << 8 | Image[0x3E] << 16 |
                        static_cast<uint32_t>(Image[0x3F]) << 24;
    Ok = PeOffset <= Image.size() - 4 && std::memcmp(Image.data() + PeOffset, "PE\0\0", 4) == 0;
  }
  if (!Ok) {
    throw Unusable(Path + ": not a PE image (no MZ header leading to a PE signature)");
  }
}


namespace {

// DOS header: the PE header's file offset at 0x3C; the header itself is 64 bytes.
constexpr size_t DOS_HEADER_SIZE = 0x40;
constexpr size_t DOS_PE_OFFSET = 0x3C;
// COFF header, after "PE\0\0".
constexpr size_t COFF_MACHINE = 4;
constexpr size_t COFF_SECTIONS = 6;
constexpr size_t COFF_TIME_STAMP = 8;
constexpr size_t COFF_OPTIONAL_SIZE = 20;
constexpr size_t COFF_END = 24;
constexpr uint16_t MACHINE_X64 = 0x8664;
constexpr uint16_t MACHINE_AARCH64 = 0xAA64;
// PE32+ optional header, from its start.
constexpr size_t OPT_MAGIC = 0;
constexpr uint16_t OPT_MAGIC_PE32_PLUS = 0x20B;
constexpr size_t OPT_FILE_ALIGNMENT = 36;
constexpr size_t OPT_SIZE_OF_HEADERS = 60;
constexpr size_t OPT_CHECKSUM = 64;
constexpr size_t OPT_DIRECTORY_COUNT = 108;
constexpr size_t OPT_DIRECTORIES = 112;
constexpr size_t DIRECTORY_SIZE = 8;
// Directories whose entries hold file offsets, which this tool would have to move: the
// certificate table and the debug directory.
constexpr size_t DIRECTORY_CERTIFICATES = 4;
constexpr size_t DIRECTORY_DEBUG = 6;
// Section header.
constexpr size_t SECTION_TABLE_ENTRY = 40;
constexpr size_t SECTION_RAW_SIZE = 16;
constexpr size_t SECTION_RAW_OFFSET = 20;

}  // namespace

Bytes CompactImage(const Bytes &In, const std::string &Path) {
  CheckImage(In, Path);
  auto Refuse = [&](const std::string &Why) { return Unusable(Path + ": " + Why); };
  size_t Pe = ReadLe32(In.data() + DOS_PE_OFFSET);
  if (Pe < DOS_HEADER_SIZE || Pe + COFF_END + OPT_DIRECTORIES > In.size()) {
    throw Refuse("PE header cut off");
  }
  uint16_t Machine = ReadLe16(In.data() + Pe + COFF_MACHINE);
  if ((Machine != MACHINE_X64 && Machine != MACHINE_AARCH64) ||
      ReadLe16(In.data() + Pe + COFF_END + OPT_MAGIC) != OPT_MAGIC_PE32_PLUS) {
    throw Refuse("not an x64 or AArch64 PE32+ image");
  }
  size_t Optional = Pe + COFF_END;
  size_t OptionalSize = ReadLe16(In.data() + Pe + COFF_OPTIONAL_SIZE);
  size_t Directories = ReadLe32(In.data() + Optional + OPT_DIRECTORY_COUNT);
  size_t Sections = ReadLe16(In.data() + Pe + COFF_SECTIONS);
  size_t Table = Optional + OptionalSize;
  size_t FileAlignment = ReadLe32(In.data() + Optional + OPT_FILE_ALIGNMENT);
  size_t OldHeaders = ReadLe32(In.data() + Optional + OPT_SIZE_OF_HEADERS);
  if (OptionalSize != OPT_DIRECTORIES + Directories * DIRECTORY_SIZE ||
      Table + Sections * SECTION_TABLE_ENTRY > OldHeaders || OldHeaders > In.size() ||
      FileAlignment == 0 || (FileAlignment & (FileAlignment - 1)) != 0) {
    throw Refuse("headers do not add up");
  }
  auto DirectoryUsed = [&](size_t Index) {
    size_t At = Optional + OPT_DIRECTORIES + Index * DIRECTORY_SIZE;
    return ReadLe32(In.data() + At) != 0 || ReadLe32(In.data() + At + 4) != 0;
  };
  for (size_t Index : {DIRECTORY_CERTIFICATES, DIRECTORY_DEBUG}) {
    if (Index < Directories && DirectoryUsed(Index)) {
      throw Refuse("has a directory that holds file offsets (certificates or debug data)");
    }
  }
  size_t Kept = Directories;
  while (Kept != 0 && !DirectoryUsed(Kept - 1)) {
    Kept--;
  }

  size_t NewOptionalSize = OPT_DIRECTORIES + Kept * DIRECTORY_SIZE;
  size_t NewHeaders =
      AlignUp(DOS_HEADER_SIZE + COFF_END + NewOptionalSize + Sections * SECTION_TABLE_ENTRY,
              FileAlignment);
  if (NewHeaders > OldHeaders) {
    throw Refuse("headers would grow");
  }
  size_t Shift = OldHeaders - NewHeaders;

  Bytes Out(In.begin(), In.begin() + DOS_HEADER_SIZE);
  WriteLe32(Out.data() + DOS_PE_OFFSET, DOS_HEADER_SIZE);
  Out.insert(Out.end(), In.begin() + Pe, In.begin() + Optional + NewOptionalSize);
  Out.insert(Out.end(), In.begin() + Table, In.begin() + Table + Sections * SECTION_TABLE_ENTRY);
  Out.resize(NewHeaders, 0);
  WriteLe32(Out.data() + DOS_HEADER_SIZE + COFF_TIME_STAMP, 0);
  WriteLe16(Out.data() + DOS_HEADER_SIZE + COFF_OPTIONAL_SIZE, static_cast<uint16_t>(NewOptionalSize));
  size_t NewOptional = DOS_HEADER_SIZE + COFF_END;
  WriteLe32(Out.data() + NewOptional + OPT_SIZE_OF_HEADERS, static_cast<uint32_t>(NewHeaders));
  WriteLe32(Out.data() + NewOptional + OPT_CHECKSUM, 0);
  WriteLe32(Out.data() + NewOptional + OPT_DIRECTORY_COUNT, static_cast<uint32_t>(Kept));
  size_t NewTable = NewOptional + NewOptionalSize;
  for (size_t Section = 0; Section < Sections; Section++) {
    size_t Entry = NewTable + Section * SECTION_TABLE_ENTRY;
    uint32_t RawOffset = ReadLe32(Out.data() + Entry + SECTION_RAW_OFFSET);
    uint32_t RawSize = ReadLe32(Out.data() + Entry + SECTION_RAW_SIZE);
    if (RawSize == 0) {
      continue;
    }
    if (RawOffset < OldHeaders || RawOffset + static_cast<uint64_t>(RawSize) > In.size()) {
      throw Refuse("a section's file data lies outside the file or inside the headers");
    }
    WriteLe32(Out.data() + Entry + SECTION_RAW_OFFSET, static_cast<uint32_t>(RawOffset - Shift));
  }
  Out.insert(Out.end(), In.begin() + OldHeaders, In.end());
  return Out;
}



}  // namespace fvpack
