// Shell shortcuts (".lnk" files) made by the shell's link object.
//
// On the Windows NT family the link object saves the shortcut into memory, and the bytes are written
// through a handle into a folder opened the checked way (checked_write.h): a link or a second name of
// another file planted at the shortcut's name is never written through. The Windows 9x family, which
// has neither links nor other users' files, lets the link object save the file by its path.
//
// One object is made for each shortcut. When the calling thread had no COM apartment yet, the object
// enters one for the shortcut and leaves it again in its destructor, so that the caller's thread ends
// up as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qvn/core/bytes.h"
#include "qvn/win/com_ptr.h"
#include "qvn/win/verified_open.h"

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
    // working folder is the target's own folder. On the NT family the folder of linkPath is opened
    // without a link anywhere on its path. Nothing is reported: a failure leaves no file, or the file as
    // it was (a file with a second name elsewhere loses this name and is written anew).
    void CreateShortcut(std::wstring linkPath, std::wstring targetPath, std::wstring description,
                        std::wstring iconPath, std::wstring arguments) noexcept;

    // The same shortcut written as the file `name` of a folder that the caller opened and checked (with
    // FILE_ADD_FILE among its rights). NT family only; true when the whole file was written.
    bool CreateShortcutIn(const VerifiedItem& folder, std::wstring_view name, const std::wstring& targetPath,
                          const std::wstring& description, const std::wstring& iconPath,
                          const std::wstring& arguments) noexcept;

    std::uint32_t isNtPlatform = 0;

    // True when CreateShortcut entered a COM apartment that the destructor must leave.
    [[nodiscard]] bool EnteredApartment() const noexcept { return apartment_.Entered(); }

  private:
    enum class Saving { kToMemory, kToFile };
    // Makes and fills the link object; saves it to memory (content) or, for the Windows 9x family, to
    // linkPath. False when the object cannot be made or the saving fails.
    bool MakeShortcut(Saving saving, const std::wstring& linkPath, const std::wstring& targetPath,
                      const std::wstring& description, const std::wstring& iconPath,
                      const std::wstring& arguments, Bytes& content) noexcept;
    [[nodiscard]] bool WritesThroughHandles() const noexcept;

    ComApartment apartment_;
};

}  // namespace qvn
