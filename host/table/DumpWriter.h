// The SMBIOS table the host firmware holds, written out the way `dmidecode --from-dump FILE`
// reads it, so the records the driver publishes can be checked by a decoder we did not write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// One structure as the SMBIOS table holds it: formatted area, string set, closing NUL(s).
using SmbiosStructure = std::vector<uint8_t>;

// The table bytes: every structure in order, then a Type 127 end-of-table structure
// (7F 04, handle = EndHandle, then 00 00).
// A reader finds the next structure at the first double NUL after the formatted area, so a
// structure that does not end exactly there would shift every structure after it. Such a
// structure (or one shorter than its header or formatted area) throws std::invalid_argument
// naming its position and type, rather than producing a table that decodes as something else.
std::vector<uint8_t> BuildStructureTable(const std::vector<SmbiosStructure> &Structures,
                                         uint16_t EndHandle);

// A dmidecode dump: a 64-bit SMBIOS 3.x entry point ("_SM3_", length 0x18, the given version,
// docrev 0, entry point revision 1, structure table maximum size = table size, table address
// 0x20, checksum so the 0x18 bytes sum to 0), padded with zeros to 0x20, then the table.
// Throws std::length_error for a table too large for the entry point's 32-bit size field.
std::vector<uint8_t> BuildDmidecodeDump(const std::vector<uint8_t> &StructureTable, uint8_t Major,
                                        uint8_t Minor);

// Creates or truncates Path and writes Bytes; throws std::runtime_error naming the path.
void WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes);

// A dump for dmidecode to read, in the temporary folder ($TMPDIR, else /tmp) under a name made
// anew (STEM-XXXXXX.bin, created exclusively with mode 0600), so that nothing planted in a shared
// folder, a link at a name a tool would guess, is written through; the file is removed when the
// object goes. Throws std::runtime_error naming the folder when it cannot be made or written.
class TemporaryFile {
public:
  TemporaryFile(const std::string &Stem, const std::vector<uint8_t> &Bytes);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;
  const std::string &Path() const { return Path_; }

private:
  std::string Path_;
};

// The table as Linux lays it out in sysfs: FOLDER/dmi/tables/smbios_entry_point (the entry
// point alone, its own length) and FOLDER/dmi/tables/DMI (the structure table), from a dump
// BuildDmidecodeDump made. What fwupd reads with FWUPD_SYSFSFWDIR=FOLDER, and smbios-check and
// --compare take FOLDER/dmi/tables as they take /sys/firmware/dmi/tables. Folders made as
// needed; throws std::runtime_error naming what could not be made or written.
void WriteSysfsTables(const std::string &Folder, const std::vector<uint8_t> &Dump);

// What one dmidecode run printed. dmidecode exits 0 for a table it cannot make sense of and
// reports some of that on stderr only ("Wrong DMI structures length ..."), so a check that a
// table decodes cleanly needs both streams.
struct DmidecodeRun {
  std::string Stdout;
  std::string Stderr;
  int ExitCode = 0;
};

// Runs `dmidecode --from-dump DumpPath ExtraArgs...` (dmidecode found through PATH, then
// /usr/sbin and /sbin) and returns both streams and the exit code. Throws std::runtime_error
// when dmidecode is not installed ("dmidecode not found; run make deps") or cannot be started
// or ends on a signal.
DmidecodeRun RunDmidecodeCaptured(const std::string &DumpPath,
                                  const std::vector<std::string> &ExtraArgs = {});

// Runs `dmidecode --from-dump DumpPath` (and extra args, e.g. {"-t","13"} or {"-u"}) and returns
// its stdout. Whatever dmidecode printed on stderr is passed on to this process's stderr, as a
// shell would. Throws std::runtime_error if dmidecode cannot be run, and when it exits non-zero
// (an unreadable dump, an option it does not know), with its stderr in the message.
std::string RunDmidecode(const std::string &DumpPath,
                         const std::vector<std::string> &ExtraArgs = {});

}  // namespace host
