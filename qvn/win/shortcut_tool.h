// Shell shortcuts (".lnk" files) written through the shell's link object.
//
// One object is made for each shortcut. When the calling thread had no COM apartment yet, the object
// enters one for the shortcut and leaves it again in its destructor, so that the caller's thread ends
// up as it was.
#pragma once

#include <cstdint>
#include <string>

namespace qvn {

class ShortCutToolExW {
  public:
    // Takes the NT-family flag of the Windows version facts: the wide link interface on the NT family,
    // the ANSI one on other systems.
    ShortCutToolExW() noexcept;
    // Leaves the COM apartment that CreateShortcut entered, if it entered one.
    virtual ~ShortCutToolExW();

    ShortCutToolExW(const ShortCutToolExW&) = delete;
    ShortCutToolExW& operator=(const ShortCutToolExW&) = delete;

    // Writes the shortcut file at linkPath pointing at targetPath, with the description, the icon (the
    // first icon of iconPath; none when empty) and the command-line arguments (none when empty). The
    // working folder is the target's own folder. Nothing is reported: a failure leaves no file, or the
    // file as it was.
    void CreateShortcut(std::wstring linkPath, std::wstring targetPath, std::wstring description,
                        std::wstring iconPath, std::wstring arguments) noexcept;

    std::uint32_t isNtPlatform = 0;
    // Set when CreateShortcut entered a COM apartment that the destructor must leave.
    std::uint32_t comInitialized = 0;
};

}  // namespace qvn
