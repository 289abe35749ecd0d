// The efivars folder reader, as smbios-sim --efivars reads a folder laid out as Linux's efivarfs:
// the input is a small folder, its file names and contents. A folder that cannot be used is a
// DescriptionError naming the file; what is read, written back as --write-efivars writes it,
// must read back the same.
//
// Input layout: up to 16 entries, each
//   u8 kind, its low 2 bits: 0 a file, 1 a folder, 2 a symbolic link to an entry before it
//       (whose index, a u8, follows the name), 3 a symbolic link to nothing
//   u8 name length, then the name (a '/' or NUL in it is read as '_'; an empty name, "." and
//       "..", and a name given before, skip the entry)
//   for a file: u16 size, then that many bytes

#include <string>
#include <system_error>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "host/description/Description.h"
#include "host/Text.h"

namespace {

constexpr size_t kEntries = 16;

void MakeFolder(fuzz::Reader &In, const std::filesystem::path &Folder) {
  std::filesystem::create_directory(Folder);
  std::vector<std::string> Names;
  for (size_t Entry = 0; Entry < kEntries && !In.AtEnd(); Entry++) {
    uint8_t Kind = In.Byte() & 3;
    fuzz::Bytes Raw = In.Take(In.Byte());
    std::string Name(Raw.begin(), Raw.end());
    for (char &Character : Name) {
      Character = Character == '/' || Character == '\0' ? '_' : Character;
    }
    uint8_t Target = Kind == 2 ? In.Byte() : 0;
    fuzz::Bytes Content = Kind == 0 ? In.Take(In.Word()) : fuzz::Bytes();
    bool Taken = false;
    for (const std::string &Earlier : Names) {
      Taken = Taken || Earlier == Name;
    }
    if (Name.empty() || Name == "." || Name == ".." || Taken) {
      continue;
    }
    std::filesystem::path Path = Folder / Name;
    std::error_code Error;
    switch (Kind) {
      case 0:
        fuzz::WriteBytes(Path, Content);
        break;
      case 1:
        std::filesystem::create_directory(Path, Error);
        break;
      case 2:
        if (Names.empty()) {
          continue;
        }
        std::filesystem::create_symlink(Names[Target % Names.size()], Path, Error);
        break;
      default:
        std::filesystem::create_symlink("nothing-here", Path, Error);
        break;
    }
    if (Error) {
      fuzz::Trap("efivars", "cannot make " + Path.string() + ": " + Error.message());
    }
    Names.push_back(Name);
  }
}

bool Same(const std::vector<host::DescribedVariable> &A,
          const std::vector<host::DescribedVariable> &B) {
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t Index = 0; Index < A.size(); Index++) {
    if (A[Index].Name != B[Index].Name || !host::operator==(A[Index].Guid, B[Index].Guid) ||
        A[Index].Attributes != B[Index].Attributes || A[Index].Data != B[Index].Data) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::filesystem::path &Folder = fuzz::Scratch::Get().Fresh();
  fuzz::Reader In(Data, Size);
  MakeFolder(In, Folder / "efivars");
  std::vector<host::DescribedVariable> Variables;
  try {
    host::EfivarsFolderFiles Files;
    Variables = host::LoadEfivarsFolder((Folder / "efivars").string(), &Files);
  } catch (const host::DescriptionError &) {
    return 0;  // smbios-sim says why and exits 2
  }
  host::WriteEfivarsFolder((Folder / "again").string(), Variables);
  std::vector<host::DescribedVariable> Again = host::LoadEfivarsFolder((Folder / "again").string());
  if (!Same(Variables, Again)) {
    fuzz::Trap("efivars", "the " + std::to_string(Variables.size()) +
                              " variables read, written back as --write-efivars writes them, "
                              "read back as " +
                              std::to_string(Again.size()) + " other ones");
  }
  return 0;
}
