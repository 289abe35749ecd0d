// The description reader's parts, shared by its files (host/description/Description*.cpp,
// host/description/EfivarsFolder.cpp): each key's reading, and the checks every key takes. A fault
// is a DescriptionError naming the file (Path) and the key. host/description/Description.h is the
// reader's public face.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "host/description/Description.h"
#include "sources/IdentityFields.h"

namespace host::description {

using nlohmann::json;

// A record's layout is the driver's field table: its text fields and its UUID, if any.
using RecordLayout = IDENTITY_RECORD;
inline constexpr const RecordLayout &kMudLayout = MUD_RECORD_LAYOUT;
inline constexpr const RecordLayout &kTagsLayout = TAGS_RECORD_LAYOUT;

// JSON checks (DescriptionJson.cpp)
std::string TypeName(const json &Value);
std::string Kind(const json &Value);
std::string Quoted(const std::string &Text);
std::string Indexed(const std::string &Key, size_t Index);
[[noreturn]] void Fail(const std::string &Path, const std::string &Key, const std::string &What);
void CheckKeys(const json &Object, const std::string &Path, const std::string &Where,
               const std::set<std::string> &Known);
const json &Required(const json &Object, const std::string &Member, const std::string &Path,
                     const std::string &Where, const std::string &Why);
const json &ExpectObject(const json &Value, const std::string &Path, const std::string &Key,
                         const std::string &Expected);
const json &ExpectArray(const json &Value, const std::string &Path, const std::string &Key,
                        const std::string &Expected);
std::string ExpectString(const json &Value, const std::string &Path, const std::string &Key,
                         const std::string &Expected = "a string");
uint64_t ExpectInteger(const json &Value, const std::string &Path, const std::string &Key,
                       uint64_t Min, uint64_t Max);

// Text, hex and GUID values (DescriptionText.cpp)
std::u16string Ucs2(const std::string &Text, const std::string &Path, const std::string &Key);
std::string Ascii(const std::string &Text, const std::string &Path, const std::string &Key);
void AppendUcs2(std::vector<uint8_t> &Bytes, const std::u16string &Text);
std::vector<uint8_t> HexBytes(const std::string &Text, const std::string &Path,
                              const std::string &Key);
EFI_GUID ParseGuid(const std::string &Text, const std::string &Path, const std::string &Key,
                   const std::string &Expected);
EFI_GUID ExpectGuid(const json &Value, const std::string &Path, const std::string &Key);
std::array<uint8_t, 16> GuidBytes(const EFI_GUID &Guid);

// Variable contents and efivarfs files (DescriptionEfivarfs.cpp)
void RequireData(const std::vector<uint8_t> &Data, const std::string &Path,
                 const std::string &Key);
DescribedVariable ReadEfivarfsFile(const std::filesystem::path &File, const std::string &Path,
                                   const std::string &Key);
DescribedVariable ReadEfivarfs(const json &Value, const std::string &Path, const std::string &Key);

// The records of fixed-width fields and the other driver variables (DescriptionRecords.cpp)
std::array<uint8_t, 16> UuidValue(const json &Value, const std::string &Path,
                                  const std::string &Key);
DescribedVariable ParseRecord(const json &Value, const std::string &Path, const std::string &Key,
                              const RecordLayout &Layout);
DescribedVariable ParseTextVariable(const json &Value, const std::string &Path,
                                    const DRIVER_VARIABLE &Row);
DescribedVariable ParseUuidOverride(const json &Value, const std::string &Path);

// The identity block (DescriptionIdentityBlock.cpp)
void ParseIdentityBlock(const json &Value, const std::string &Path, std::vector<uint8_t> &Block);

// PCDs, platform protocols, variables and package lists (DescriptionPlatform.cpp)
std::vector<DescribedPcd> ParsePcds(const json &Value, const std::string &Path);
void ParseLanguageIndex(const json &Value, const std::string &Path, LanguageIndexOptions &Out);
void ParseBuildString(const json &Value, const std::string &Path, BuildStringOptions &Out);
void ParsePlatformServices(const json &Value, const std::string &Path,
                           PlatformServicesOptions &Out);
DescribedVariable ParseVariable(const json &Value, const std::string &Path,
                                const std::string &Key);
HiiPackageList ParsePackageList(const json &Value, const std::string &Path,
                                const std::string &Key);

}  // namespace host::description
