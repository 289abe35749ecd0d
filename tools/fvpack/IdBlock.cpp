#include "tools/fvpack/IdBlock.h"

#ifndef FVPACK_WITHOUT_DESCRIPTIONS

#include <cstring>
#include <nlohmann/json.hpp>

#include "firmware/IdentityBlock.h"
#include "host/description/Description.h"
#include "host/WholeFile.h"

namespace fvpack {
namespace {

uint64_t Field(const std::vector<uint8_t> &Block, size_t Offset, size_t Width) {
  uint64_t Value = 0;
  for (size_t Index = Width; Index-- > 0;) {
    Value = Value << 8 | Block[Offset + Index];
  }
  return Value;
}

bool LeapYear(uint64_t Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

uint64_t DaysIn(uint64_t Month, uint64_t Year) {
  static const uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && LeapYear(Year) ? 29 : kDays[Month - 1];
}

// Whether the description gives the block as bytes ("hex") rather than by field: the key a
// refusal names.
bool GivenAsHex(const std::string &Path) {
  std::string Text;
  host::ReadWholeFile(Path, Text);
  nlohmann::json Root = nlohmann::json::parse(Text, nullptr, false);
  return Root.is_object() && Root.contains("identityBlock") && Root["identityBlock"].is_object() &&
         Root["identityBlock"].contains("hex");
}

}  // namespace

std::vector<uint8_t> IdentityBlockOf(const std::string &Path, std::string &Problem) {
  std::vector<uint8_t> Block;
  try {
    Block = host::LoadDescription(Path).Options.IdentityBlock;
  } catch (const host::DescriptionError &Error) {
    Problem = Error.what();
    return {};
  }
  bool Hex = GivenAsHex(Path);
  auto Refuse = [&](const char *Key, const std::string &What) {
    Problem = Path + ": key \"identityBlock." + (Hex ? std::string("hex") : Key) + "\": " + What;
    return std::vector<uint8_t>();
  };

  // The driver measures the family name to its NUL: with 16 characters it reads on into the
  // release year.
  const size_t Family = offsetof(FIRMWARE_ID_BLOCK, FamilyName);
  const size_t FamilySize = sizeof(FIRMWARE_ID_BLOCK::FamilyName);
  if (strnlen(reinterpret_cast<const char *>(&Block[Family]), FamilySize) == FamilySize) {
    return Refuse("FamilyName", "is " + std::to_string(FamilySize) +
                                    " characters, which leave no NUL before the release year "
                                    "(the driver would read the year as part of the name); at "
                                    "most " + std::to_string(FamilySize - 1) + " fit");
  }

  // The record's release date is mm/dd/yyyy.
  uint64_t Year = Field(Block, offsetof(FIRMWARE_ID_BLOCK, ReleaseYear), 4);
  uint64_t Month = Field(Block, offsetof(FIRMWARE_ID_BLOCK, ReleaseMonth), 2);
  uint64_t Day = Field(Block, offsetof(FIRMWARE_ID_BLOCK, ReleaseDay), 2);
  if (Year < 1000 || Year > 9999) {
    return Refuse("ReleaseYear", "is " + std::to_string(Year) +
                                     ", not a year of four digits (the BIOS record's date is "
                                     "mm/dd/yyyy)");
  }
  if (Month < 1 || Month > 12) {
    return Refuse("ReleaseMonth", "is " + std::to_string(Month) + ", not a month (1 to 12)");
  }
  if (Day < 1 || Day > DaysIn(Month, Year)) {
    return Refuse("ReleaseDay", "is " + std::to_string(Day) + ", not a day of " +
                                    std::to_string(Month) + "/" + std::to_string(Year) +
                                    " (1 to " + std::to_string(DaysIn(Month, Year)) + ")");
  }

  // The record keeps the releases as bytes, and the packed version PCD ORs them in unmasked;
  // the build string holds four digits.
  struct Limit {
    const char *Key;
    size_t Offset;
    uint64_t Most;
    const char *Why;
  };
  const Limit kLimits[] = {
      {"MajorRelease", offsetof(FIRMWARE_ID_BLOCK, Version.MajorRelease), 255,
       "the BIOS record's System BIOS Major Release is one byte"},
      {"MinorRelease", offsetof(FIRMWARE_ID_BLOCK, Version.MinorRelease), 255,
       "the BIOS record's System BIOS Minor Release is one byte"},
      {"BuildNumber", offsetof(FIRMWARE_ID_BLOCK, Version.BuildNumber), 9999,
       "the build string holds four digits"},
  };
  for (const Limit &Each : kLimits) {
    uint64_t Value = Field(Block, Each.Offset, 2);
    if (Value > Each.Most) {
      return Refuse(Each.Key, "is " + std::to_string(Value) + ", more than " +
                                  std::to_string(Each.Most) + ": " + Each.Why);
    }
  }
  return Block;
}

}  // namespace fvpack

#else

namespace fvpack {

std::vector<uint8_t> IdentityBlockOf(const std::string &, std::string &Problem) {
  Problem =
      "id-block: this fvpack is make image's own build, without the description reader; the host "
      "build's (build/host/bin/fvpack) writes identity blocks";
  return {};
}

}  // namespace fvpack

#endif
