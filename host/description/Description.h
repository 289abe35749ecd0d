// Platform descriptions: JSON files that tell the host firmware what platform to simulate.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/firmware/HiiDatabase.h"
#include "host/firmware/HostFirmware.h"

namespace host {

// A description that cannot be used; the message names the file, the key and what is wrong.
class DescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A variable the platform holds before the driver runs, as the firmware's store keeps it.
struct DescribedVariable {
  std::u16string Name;
  EFI_GUID Guid;
  uint32_t Attributes;
  std::vector<uint8_t> Data;
};

// A value the platform gives a dynamic PCD token before the driver runs.
struct DescribedPcd {
  uintptr_t Token;
  uint64_t Value;
};

struct PlatformDescription {
  std::string Path;
  std::string Name;
  // The protocols, the identity block and the platform protocols' answers.
  HostOptions Options;
  // From "pcd", in token order; checked against the firmware's tokens when applied.
  std::vector<DescribedPcd> Pcds;
  // In this order: "manufacturingData", "platformLang", "tags", "factoryConfig", "buildId",
  // "uuidOverride", then "variables". No two share a name and GUID.
  std::vector<DescribedVariable> Variables;
  // Other drivers' package lists, element k from "hiiPackageLists"[k].
  std::vector<HiiPackageList> PackageLists;
  // The keys of "boot", an object of settings for the boot test in OVMF (boot-check reads
  // them); the host firmware has no use for them.
  std::vector<std::string> BootKeys;
};

PlatformDescription LoadDescription(const std::string &Path);
PlatformDescription ParseDescription(const std::string &Text, const std::string &Path);
// A key given twice in one object of Text, at any depth, is a DescriptionError naming Path and
// the key's path ("hiiPackageLists[0].packages[1].language": given twice): JSON readers keep
// one of the two silently. Text that is not JSON is left to the reader that parses it. An object
// or array opened deeper than kDescriptionDepth is refused the same way, before any reader
// builds (or walks, recursively) a tree of it: a description nests a few levels.
inline constexpr size_t kDescriptionDepth = 32;
void CheckUniqueKeys(const std::string &Text, const std::string &Path);

// Gives the described PCD tokens their values, puts the described variables into the firmware's
// store and registers the package lists in order, as the platform would have before dispatching
// the driver. A token the firmware does not declare or whose width cannot hold the value, and a
// list the HII database refuses, is a DescriptionError naming its key.
void ApplyDescription(const PlatformDescription &Description, HostFirmware &Firmware);

// The variables the driver reads, by name and vendor GUID: "QV_MUD", "QV_TAGS",
// "FactoryConfig", "BuildId", "E83D2AA9" and "PlatformLang".
const std::vector<std::pair<std::u16string, EFI_GUID>> &DriverVariables();
// Whether Name and Guid are one of DriverVariables().
bool IsDriverVariable(const std::u16string &Name, const EFI_GUID &Guid);
// The name Linux's efivarfs gives a variable's file: "QV_MUD-20ab3eb1-3c8f-4a4c-b87e-372426066d97".
std::string EfivarfsName(const std::u16string &Name, const EFI_GUID &Guid);

// What an efivarfs folder held besides the driver's variables under their own names.
struct EfivarsFolderFiles {
  // A variable read from a file whose name gives the GUID in upper case (efivarfs names it in
  // lower case), by the variable's name: that file's name.
  std::map<std::u16string, std::string> ReadAs;
  // Files not read that look meant for one of the driver's variables: the name of one of them,
  // or the GUID of one (a typing slip), in name order.
  std::vector<std::string> NearMisses;
  // How many other files were not read.
  size_t Others = 0;
};

// The driver's variables as a folder laid out as efivarfs holds them, in the order of
// DriverVariables(). A missing file is a variable the platform does not hold; a file that
// cannot be read, or holds no data after its attributes, is a DescriptionError naming it. A
// file whose name differs only in the GUID's case is read as the variable (the driver reads it
// by GUID, and no efivarfs names one so), unless the file of the proper name is there too, which
// is a DescriptionError naming both. Files, when given, says what else the folder held.
std::vector<DescribedVariable> LoadEfivarsFolder(const std::string &Folder,
                                                 EfivarsFolderFiles *Files = nullptr);
// Writes each of Variables into Folder as efivarfs shows it, a file EfivarfsName(...) holding the
// attributes as a little-endian UINT32 and then the data, so LoadEfivarsFolder reads them back.
// Folder and its parents are made when missing; a file already there is replaced. Each file is
// written with one write of attributes and data, the way efivarfs takes a variable, so Folder may
// be efivarfs itself (written in place there, no link followed). Elsewhere each file is written
// afresh beside its name and renamed onto it: a link at the name is replaced, never written
// through, and a file that cannot be written leaves the one there. Returns the files written, in
// order. A folder that cannot be made, or a file that cannot be written, throws
// std::runtime_error naming it; the files before it stay.
std::vector<std::string> WriteEfivarsFolder(const std::string &Folder,
                                            const std::vector<DescribedVariable> &Variables);
// The driver's variables stated by the description give way to Variables: every one the
// description states is dropped, even where Variables has none of that name, and Variables are
// added after the rest.
void ReplaceDriverVariables(PlatformDescription &Description,
                            std::vector<DescribedVariable> Variables);

}  // namespace host
