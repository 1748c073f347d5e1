#pragma once

// The manufacturer's web presence, set once for the whole product. The update check fetches
// "version.txt" from the root of this host over HTTPS; the editors link its home page and name it
// in the update button's tooltip, and their settings menu offers a mail link to the support
// address. A vendor shipping Tavi sets both values here.

namespace tavi
{
inline constexpr const char* kManufacturerWebDomain = "northquill.example";
inline constexpr const char* kSupportEmailAddress = "support@northquill.example";
} // namespace tavi
