// GUIDs in their registry text form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <windows.h>

namespace qvn {

// Reads the text the way CLSIDFromString does, without pulling in COM: exactly 38 characters, braces,
// dashes in their places and hexadecimal digits (either letter case) elsewhere. False, with the GUID
// untouched, for anything else.
bool ParseGuid(const wchar_t* text, GUID& guid) noexcept;

}  // namespace qvn
