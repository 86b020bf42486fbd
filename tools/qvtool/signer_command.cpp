// "signer FILE": who signed a file, and whether Windows accepts the signature.
#include <windows.h>

#include <cstdio>
#include <ostream>

#include "qvn/core/text_encoding.h"
#include "qvn/win/certificate_tool.h"
#include "qvn/win/signature_reader.h"
#include "tools/qvtool/commands.h"
#include "tools/qvtool/windows_commands.h"

namespace qvtool {

int RunSignerCommand(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 2 || args[1].empty()) {
        err << "usage: qvtool signer FILE\n";
        return kExitUsage;
    }
    const std::wstring& path = args[1];

    // The name is read even from a signature that does not verify (a tampered file still names its
    // signer); the verdict is printed beside it. The product itself never uses an unverified name.
    using Tool = qvn::CertificateToolEx;
    Tool::Options options;
    options.Set(Tool::kSignerName);
    Tool::SignatureInformation info;
    const Tool::FileObejct file(path.c_str());
    const int readResult = Tool::GetSignatureInformation(&file, options, info);
    const long trust = qvn::VerifyFileSignature(path);

    out << "signer: " << qvn::WideToUtf8(info.signerName) << "\n";
    out << "verified: " << (trust == 0 ? "yes" : "no") << "\n";
    if (readResult != Tool::kSuccess) {
        err << "qvtool: no signer name (reader result " << readResult << ")\n";
    }
    if (trust != 0) {
        char status[16];
        std::snprintf(status, sizeof(status), "0x%08lX", static_cast<unsigned long>(trust));
        err << "qvtool: the signature is not accepted (" << status << ")\n";
    }
    return readResult == Tool::kSuccess && !info.signerName.empty() ? kExitOk : kExitFailed;
}

}  // namespace qvtool
