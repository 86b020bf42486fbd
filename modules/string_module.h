// The product's own texts in the user's language: the string module ("STRING_MODULE" in "UTIL_FOLDER")
// publishes the string table of the chosen skin file as a named, enciphered shared buffer, from which the
// program reads texts by their "IDS_" identifiers. The buffer is mapped on the first lookup and stays
// mapped for the rest of the process; the module itself is let go as soon as the buffer's name is known.
#pragma once

#include <windows.h>

#include <string>

class StringModule {
  public:
    // Maps the string buffer once per process (serialised; later calls return at once while it is mapped).
    // The module is loaded only when signed by one of the maker's companies. Any failure leaves the buffer
    // unmapped, and the next lookup tries again.
    static void Load() noexcept;

    // The text of the identifier. An identifier without "IDS_" is its own text (true, nothing is loaded).
    // True when the buffer holds a non-empty text for it ("\n" and "\r" written as backslash sequences
    // come back as line breaks); false otherwise, and the text is then the identifier itself.
    static bool GetText(const std::wstring& identifier, std::wstring& text) noexcept;
};

// The skin file's data form (".dat") for the system's default language: Korean "SKIN_FILE", Japanese
// "SKIN_FILE_JP", falling back to "SKIN_FILE_EN" and then to "SKIN_FILE" (even when that one is missing).
// A trailing ".skn" of the path variable's file becomes ".dat". False, with an empty path, when nothing
// resolves (the path module is not started).
bool GetSkinFilePath(std::wstring& path) noexcept;

// Seams for tests: the system default language that the skin file choice sees (0 puts the system's back),
// and forgetting the mapped buffer so that the next lookup loads it again, as a new process would. Call
// them only while no other thread looks texts up.
void SetSkinLanguageForTesting(LANGID language) noexcept;
void ReleaseStringBufferForTesting() noexcept;
