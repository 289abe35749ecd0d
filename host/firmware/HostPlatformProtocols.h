// The host firmware's own implementation of the three platform protocols the driver consumes
// (their interface, as the driver sees it, is firmware/PlatformProtocols.h): the language index,
// the build string and the platform services table. Each is a real protocol structure whose
// slots forward to the live HostFirmware; what each answers comes from HostOptions, and what the
// driver handed over is kept for tests and for smbios-sim to show.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/PlatformProtocols.h"

namespace host {

class HostFirmware;

// What the host's FillUuid writes unless a description says otherwise:
// 5A3C7E12-9B4D-4F6A-8C21-D0E3F4A5B6C7 (version 4, variant 1), in SMBIOS byte order.
inline constexpr std::array<uint8_t, 16> kDefaultFilledUuid = {
    0x12, 0x7E, 0x3C, 0x5A, 0x4D, 0x9B, 0x6A, 0x4F,
    0x8C, 0x21, 0xD0, 0xE3, 0xF4, 0xA5, 0xB6, 0xC7};

// A protocol's configured Status is what it answers after doing its work: a platform service
// that fails may still have written its output, and the driver must not use it. An injected
// fault (HostFirmware::FailCall) fails the call before anything is written.
struct LanguageIndexOptions {
  bool Present = true;
  EFI_STATUS Status = EFI_SUCCESS;
  uint8_t Index = 0;  // written through the caller's pointer, whatever Status says
};

struct BuildStringOptions {
  bool Present = true;
  EFI_STATUS Status = EFI_SUCCESS;
};

struct FillUuidOptions {
  std::array<uint8_t, 16> Uuid = kDefaultFilledUuid;  // written at the caller's Uuid
  EFI_STATUS Status = EFI_SUCCESS;
};

struct PlatformServicesOptions {
  bool Present = true;
  // No value: the FillUuid member is NULL, as on a platform whose table lacks the service.
  std::optional<FillUuidOptions> FillUuid = FillUuidOptions();
};

struct PlatformProtocolOptions {
  LanguageIndexOptions LanguageIndex;
  BuildStringOptions BuildString;
  PlatformServicesOptions PlatformServices;
};

// One call of BUILD_STRING_PROTOCOL.SetBuildString.
struct BuildStringCall {
  UINTN Selector;
  const CHAR16 *String;
  // The text up to its NUL, read only within the pool buffer that holds String; empty when
  // String is not in pool memory (then nothing is read).
  std::u16string Text;
  // The buffer's bytes from String to the buffer's end: the whole buffer when String is its
  // start, so padding after the NUL shows too.
  std::vector<uint8_t> Buffer;
  const BUILD_STRING_PROTOCOL *This;
  EFI_STATUS Status;  // what the call returned
};

// One call of PLATFORM_SERVICES_PROTOCOL.FillUuid.
struct FillUuidCall {
  UINT8 *Uuid;
  UINTN Length;
  VOID *Record;
  // The size of the pool buffer that starts at Record, when one does at the time of the call.
  std::optional<size_t> RecordBufferSize;
  std::vector<uint8_t> Before;   // the 16 bytes at Uuid before the call
  std::vector<uint8_t> Written;  // what the call wrote there; empty when it wrote nothing
  EFI_STATUS Status;
};

class HostPlatformProtocols {
 public:
  explicit HostPlatformProtocols(const PlatformProtocolOptions &Options);
  HostPlatformProtocols(const HostPlatformProtocols &) = delete;
  HostPlatformProtocols &operator=(const HostPlatformProtocols &) = delete;

  // Installs each present protocol on a handle of its own, in the order of the options.
  void Install(HostFirmware &Firmware);

  const LANGUAGE_INDEX_PROTOCOL *LanguageIndex() const { return &LanguageIndex_; }
  const BUILD_STRING_PROTOCOL *BuildString() const { return &BuildString_; }
  const PLATFORM_SERVICES_PROTOCOL *PlatformServices() const { return &PlatformServices_; }

  const std::vector<BuildStringCall> &BuildStrings() const { return BuildStrings_; }
  const std::vector<FillUuidCall> &FillUuidCalls() const { return FillUuidCalls_; }

  // --- what the slots call ---------------------------------------------------------------
  EFI_STATUS GetLanguageIndex(HostFirmware &Firmware, UINT8 *Index);
  EFI_STATUS SetBuildString(HostFirmware &Firmware, UINTN Selector, CHAR16 *String,
                            BUILD_STRING_PROTOCOL *This);
  EFI_STATUS FillUuid(HostFirmware &Firmware, UINT8 *Uuid, UINTN Length, VOID *Record);

 private:
  PlatformProtocolOptions Options_;
  LANGUAGE_INDEX_PROTOCOL LanguageIndex_{};
  BUILD_STRING_PROTOCOL BuildString_{};
  PLATFORM_SERVICES_PROTOCOL PlatformServices_{};
  std::vector<BuildStringCall> BuildStrings_;
  std::vector<FillUuidCall> FillUuidCalls_;
};

}  // namespace host
