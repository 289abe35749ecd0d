// The tags record "QV_TAGS": the asset tag the platform's asset tools write, then fields this
// driver does not read.
#pragma once

#include "firmware/Uefi.h"

struct TAGS_RECORD {
  CHAR16 AssetTag[81];
  UINT8 Reserved[162];
};
static_assert(offsetof(TAGS_RECORD, AssetTag) == 0);
static_assert(sizeof(TAGS_RECORD) == 324);
