// The disk's answers to the identify command and the storage query are bytes from a driver. Whatever they
// hold, a serial is read only inside the answer, is trimmed and holds no NUL from the descriptor; the
// identify serial never exceeds its 20-character field; and the machine identifier made from a serial is
// always 32 upper-case hex digits and the serial's length in four more.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "qvn/core/machine_identity.h"

namespace {

bool IsTrimmed(const std::string& serial) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    return serial.empty() || (!space(serial.front()) && !space(serial.back()));
}

void CheckIdentifier(const std::string& serial) {
    // The serial's bytes widened one for one, as the ANSI conversion of an ASCII serial gives them.
    std::wstring source;
    for (const char c : serial) source.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    const std::wstring identifier = qvn::MachineIdentifier(source);
    if (identifier.size() != 36) std::abort();
    for (const wchar_t c : identifier) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) std::abort();
    }
    if (std::stoul(identifier.substr(32), nullptr, 16) != (source.size() & 0xFFFF)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that the sanitizer sees any read past the end.
    const std::vector<std::uint8_t> answer(data, data + size);

    const std::string identify = qvn::SerialFromIdentifyData(answer);
    if (identify.size() > 20 || !IsTrimmed(identify) || (size < 40 && !identify.empty())) std::abort();
    (void)qvn::IsPlaceholderDiskSerial(identify);
    CheckIdentifier(identify);

    const std::optional<std::string> descriptor = qvn::SerialFromDeviceDescriptor(answer);
    if (descriptor) {
        if (!IsTrimmed(*descriptor) || descriptor->find('\0') != std::string::npos) std::abort();
        const std::uint32_t offset = qvn::ReadLe32(answer.data() + 24);
        const std::string stored(reinterpret_cast<const char*>(answer.data()) + offset);
        if (stored.find(*descriptor) == std::string::npos) std::abort();
        CheckIdentifier(*descriptor);
    }
    return 0;
}
