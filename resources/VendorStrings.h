// The driver's localized strings: one HII string package per language, in this order. String 1
// of each package is the language's own name, string 2 the vendor name.
//
// The codes are the ones the platform's setup has always used, including "da-DA", "ja-JA" and
// "sv-SV"; the language lookup finds them by prefix ("ja-JP" settles on "ja-JA").
#pragma once

#include "firmware/Uefi.h"

struct DRIVER_LANGUAGE {
  const CHAR8 *Code;
  const CHAR16 *Name;
};

// String 2 of every package: the vendor name is the same in all languages.
inline constexpr const CHAR16 *VENDOR_NAME = u"QV";

inline constexpr DRIVER_LANGUAGE mDriverLanguages[] = {
    // code     language name
    {"en-US", u"English"},
    {"da-DA", u"Dansk"},
    {"de-DE", u"Deutsch"},
    {"es-ES", u"Español"},
    {"fi-FI", u"Suomi"},
    {"fr-FR", u"Français"},
    {"it-IT", u"Italiano"},
    {"ja-JA", u"にほんご"},
    {"nl-BE", u"Nederlands"},
    {"no-NO", u"Norsk"},
    {"pt-PT", u"Português"},
    {"sv-SV", u"Svenska"},
    {"zh-CN", u"简体中文"},
    {"zh-TW", u"繁体中文"},
    {"ru-RU", u"Русский"},
};

// The string ID the driver reads: the vendor name.
inline constexpr UINT16 VENDOR_NAME_STRING_ID = 2;
