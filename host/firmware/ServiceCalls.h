// The host firmware's account of the calls it serves: how many calls of each service there have
// been and in what order, which of them a test chose to fail or to have break their contract,
// and the problems the firmware saw. Every unit that serves a call (the pool, the variable store,
// the SMBIOS producer, the PCD database, the protocols) enters it here first.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firmware/Uefi.h"

namespace host {

// A contract a faulty firmware breaks on one call, which otherwise does its work: the breaches
// a driver must survive without trusting what it was told.
enum class Breach {
  // LocateProtocol: success, with a NULL interface (as for a GUID installed without one).
  NullInterface,
  // LocateProtocol: EFI_NOT_FOUND, with the interface it found written anyway.
  InterfaceOnFailure,
  // GetVariable: the data is read, and the size reported is larger than the caller's buffer.
  OverstatedSize,
  // GetVariable: the variable shrank since its size was asked: the read gives the first half of
  // its data (rounded down) and reports that size.
  ShrunkData,
  // GetVariable: a size query (a size too small for the data) answered with success, nothing
  // read and the size left as it was.
  SizeQuerySucceeds,
  // HiiString.GetString: the text without its NUL, and the size counted without it.
  UnterminatedString,
  // HiiString.GetString: the text without its NUL and one stray byte after it ('?'), an odd
  // size counting both.
  OddSizedString,
};

class ServiceCalls {
 public:
  // Counts a call of Service and tells whether an injected fault applies to it: the status the
  // call is to fail with, before it does anything.
  std::optional<EFI_STATUS> Enter(const std::string &Service);
  // Whether the call of Service just entered is to break Kind.
  bool Breaks(const std::string &Service, Breach Kind) const;

  // Call number Call (1-based, counted from the firmware's start) of Service fails with Status.
  void FailCall(const std::string &Service, uint64_t Call, EFI_STATUS Status);
  // Call number Call of Service does its work but breaks Kind.
  void BreakContract(const std::string &Service, uint64_t Call, Breach Kind);
  // Drops every fault and breach still to come.
  void ClearFaults();

  const std::map<std::string, uint64_t> &Counts() const { return Counts_; }
  uint64_t Count(const std::string &Service) const;
  // Every call in order, by service name.
  const std::vector<std::string> &Log() const { return Log_; }

  // Problems the firmware saw: unexpected slot calls, bad frees, malformed requests.
  const std::vector<std::string> &Errors() const { return Errors_; }
  void ReportError(const std::string &Message) { Errors_.push_back(Message); }

 private:
  std::map<std::string, uint64_t> Counts_;
  std::vector<std::string> Log_;
  std::map<std::pair<std::string, uint64_t>, EFI_STATUS> Faults_;
  std::map<std::pair<std::string, uint64_t>, Breach> Breaches_;
  std::vector<std::string> Errors_;
};

// The status a service of that kind answers when it fails: out of resources for a pool
// allocation, not found for a protocol lookup, a device error for everything else.
EFI_STATUS FailureOf(const std::string &Service);

// For a unit that keeps every call of a service with the status it returned: Kept, with Status,
// goes to the end of Log, and Status is returned for the call to return.
template <typename Call>
EFI_STATUS KeepCall(std::vector<Call> &Log, Call Kept, EFI_STATUS Status) {
  Kept.Status = Status;
  Log.push_back(std::move(Kept));
  return Status;
}

}  // namespace host
