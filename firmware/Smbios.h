// PI SMBIOS protocol (PI specification, volume 5): the producer of the SMBIOS table.
#pragma once

#include "firmware/SmbiosLayout.h"
#include "firmware/Uefi.h"

typedef UINT16 EFI_SMBIOS_HANDLE;
typedef UINT8 EFI_SMBIOS_TYPE;

// Handed to Add to let the producer pick a free handle.
inline constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;

// A record handed to the producer starts with the structure header.
typedef SMBIOS_STRUCTURE_HEADER EFI_SMBIOS_TABLE_HEADER;

struct EFI_SMBIOS_PROTOCOL;

template <typename Self>
using EFI_SMBIOS_ADD_OF = EFI_STATUS(EFIAPI *)(const Self *This, EFI_HANDLE ProducerHandle,
                                           EFI_SMBIOS_HANDLE *SmbiosHandle,
                                           EFI_SMBIOS_TABLE_HEADER *Record);
typedef EFI_SMBIOS_ADD_OF<EFI_SMBIOS_PROTOCOL> EFI_SMBIOS_ADD;
template <typename Self>
using EFI_SMBIOS_REMOVE_OF = EFI_STATUS(EFIAPI *)(const Self *This,
                                              EFI_SMBIOS_HANDLE SmbiosHandle);
typedef EFI_SMBIOS_REMOVE_OF<EFI_SMBIOS_PROTOCOL> EFI_SMBIOS_REMOVE;
// A handle of SMBIOS_HANDLE_PI_RESERVED starts the walk; Type NULL walks every type.
template <typename Self>
using EFI_SMBIOS_GET_NEXT_OF = EFI_STATUS(EFIAPI *)(const Self *This,
                                                EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                EFI_SMBIOS_TYPE *Type,
                                                EFI_SMBIOS_TABLE_HEADER **Record,
                                                EFI_HANDLE *ProducerHandle);
typedef EFI_SMBIOS_GET_NEXT_OF<EFI_SMBIOS_PROTOCOL> EFI_SMBIOS_GET_NEXT;

// The members, as listed in firmware/Uefi.h: the four slots, then the version; Self is the
// view's own type, the This of its calls.
#define EFI_SMBIOS_PROTOCOL_MEMBERS(DRIVER, OTHER, Self) \
  DRIVER(EFI_SMBIOS_ADD_OF<Self>, Add)                      \
  OTHER(VOID *, UpdateString)                      \
  OTHER(EFI_SMBIOS_REMOVE_OF<Self>, Remove)                 \
  OTHER(EFI_SMBIOS_GET_NEXT_OF<Self>, GetNext)              \
  DRIVER(UINT8, MajorVersion)                      \
  DRIVER(UINT8, MinorVersion)

struct EFI_SMBIOS_PROTOCOL {
  EFI_DRIVER_VIEW(EFI_SMBIOS_PROTOCOL_MEMBERS, EFI_SMBIOS_PROTOCOL)
};
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, Remove) == 0x10);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, GetNext) == 0x18);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion) == 0x20);
static_assert(sizeof(EFI_SMBIOS_PROTOCOL) == 0x28);

inline constexpr EFI_PROTOCOL_GUID<EFI_SMBIOS_PROTOCOL> gEfiSmbiosProtocolGuid = {
    {0x03583FF6, 0xCB36, 0x4940, {0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7}}};
