// The sandbox's netsh.exe: the commands of the Windows Firewall contexts that the uninstaller sends, kept
// in the firewall's registry store (firewall_store.h), and nothing else.
//
//   advfirewall firewall add rule dir=in|out action=allow name="NAME" program="PATH"     (Vista and later)
//   advfirewall firewall delete rule name="NAME" [program="PATH"]                        (Vista and later)
//   firewall add allowedprogram "PATH" NAME                                              (before Vista)
//   firewall delete allowedprogram "PATH"                                                (before Vista)
//
// The command is read from the raw command line, exactly as written above: keywords in lower case, one
// blank between the parts, the name and the path in quotes (the name of "add allowedprogram" is one word,
// as netsh reads it). Anything else, and a context of the other Windows generation, is refused with exit
// status 1 as netsh refuses a command it does not know; so is every command while the firewall service
// does not run. Exit status 0 when the command did what it says; 1 when nothing matched a deletion.
// Every command is journalled (module "netsh.exe", export "Command": the text and the exit status).
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "testkit/journal/journal.h"
#include "testkit/platform/firewall_store.h"

namespace {

namespace fw = testkit::firewall;

constexpr int kOk = 0;
constexpr int kFailed = 1;

void Say(const std::wstring& text) {
    std::fwprintf(stdout, L"%ls\n", text.c_str());
    std::fflush(stdout);
}

// The command line after the program's name and the blanks that follow it.
std::wstring_view CommandText(std::wstring_view line) {
    std::size_t at = 0;
    if (!line.empty() && line[0] == L'"') {
        const std::size_t close = line.find(L'"', 1);
        at = close == std::wstring_view::npos ? line.size() : close + 1;
    } else {
        at = line.find_first_of(L" \t");
        if (at == std::wstring_view::npos) at = line.size();
    }
    while (at < line.size() && (line[at] == L' ' || line[at] == L'\t')) ++at;
    return line.substr(at);
}

// A reader of the command text that takes exactly the pieces it is told to.
class Reader {
  public:
    explicit Reader(std::wstring_view text) : text_(text) {}

    bool Literal(std::wstring_view piece) {
        if (text_.substr(0, piece.size()) != piece) return false;
        text_.remove_prefix(piece.size());
        return true;
    }
    // A quoted text without quotes inside; not empty.
    bool Quoted(std::wstring& value) {
        if (text_.empty() || text_[0] != L'"') return false;
        const std::size_t close = text_.find(L'"', 1);
        if (close == std::wstring_view::npos || close == 1) return false;
        value.assign(text_.substr(1, close - 1));
        text_.remove_prefix(close + 1);
        return true;
    }
    // One word: up to the end, without blanks or quotes.
    bool Word(std::wstring& value) {
        if (text_.empty() || text_.find_first_of(L" \t\"") != std::wstring_view::npos) return false;
        value.assign(text_);
        text_ = {};
        return true;
    }
    [[nodiscard]] bool AtEnd() const { return text_.empty(); }

  private:
    std::wstring_view text_;
};

bool SameName(const std::wstring& left, const std::wstring& right) { return fw::SamePath(left, right); }

int NotFound(std::wstring_view command) {
    Say(L"The following command was not found: " + std::wstring(command) + L".");
    return kFailed;
}

int StoreFailed(LONG status) {
    Say(L"An error occurred while writing the firewall's configuration (" + fw::Store::Describe() +
        L", error " + std::to_wstring(status) + L").");
    return kFailed;
}

int AddRule(long direction, const std::wstring& name, const std::wstring& program) {
    fw::Rule rule;
    rule.name = name;
    rule.application = program;
    rule.direction = direction;
    const LONG status = fw::Store::AddRule(rule);
    if (status != ERROR_SUCCESS) return StoreFailed(status);
    Say(L"Ok.");
    return kOk;
}

int DeleteRules(const std::wstring& name, const std::wstring* program) {
    std::vector<fw::Rule> rules;
    LONG status = fw::Store::ReadRules(rules);
    if (status != ERROR_SUCCESS) return StoreFailed(status);
    int deleted = 0;
    for (const fw::Rule& rule : rules) {
        if (!SameName(rule.name, name)) continue;
        if (program != nullptr && !fw::SamePath(rule.application, *program)) continue;
        status = fw::Store::DeleteRule(rule.id);
        if (status != ERROR_SUCCESS) return StoreFailed(status);
        ++deleted;
    }
    if (deleted == 0) {
        Say(L"No rules match the specified criteria.");
        return kFailed;
    }
    Say(L"Deleted " + std::to_wstring(deleted) + L" rule(s).");
    Say(L"Ok.");
    return kOk;
}

int Advfirewall(std::wstring_view command, Reader reader) {
    std::wstring name;
    std::wstring program;
    if (reader.Literal(L"delete rule name=") && reader.Quoted(name)) {
        if (reader.AtEnd()) return DeleteRules(name, nullptr);
        if (reader.Literal(L" program=") && reader.Quoted(program) && reader.AtEnd()) {
            return DeleteRules(name, &program);
        }
        return NotFound(command);
    }
    long direction = 0;
    if (reader.Literal(L"add rule dir=in")) {
        direction = fw::kDirectionIn;
    } else if (reader.Literal(L"add rule dir=out")) {
        direction = fw::kDirectionOut;
    } else {
        return NotFound(command);
    }
    if (reader.Literal(L" action=allow name=") && reader.Quoted(name) && reader.Literal(L" program=") &&
        reader.Quoted(program) && reader.AtEnd()) {
        return AddRule(direction, name, program);
    }
    return NotFound(command);
}

int Firewall(std::wstring_view command, Reader reader) {
    std::wstring program;
    std::wstring name;
    if (reader.Literal(L"delete allowedprogram ") && reader.Quoted(program) && reader.AtEnd()) {
        const LONG status = fw::Store::DeleteAuthorized(program);
        if (status == ERROR_FILE_NOT_FOUND) {
            Say(L"The system cannot find the file specified.");
            return kFailed;
        }
        if (status != ERROR_SUCCESS) return StoreFailed(status);
        Say(L"Ok.");
        return kOk;
    }
    if (reader.Literal(L"add allowedprogram ") && reader.Quoted(program) && reader.Literal(L" ") &&
        reader.Word(name)) {
        // The firewall resolves the program's image: a missing file cannot be allowed.
        const DWORD attributes = GetFileAttributesW(program.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            Say(L"The system cannot find the file specified.");
            return kFailed;
        }
        fw::AuthorizedApplication application;
        application.image = program;
        application.name = name;
        const LONG status = fw::Store::PutAuthorized(application);
        if (status != ERROR_SUCCESS) return StoreFailed(status);
        Say(L"Ok.");
        return kOk;
    }
    return NotFound(command);
}

int Run(std::wstring_view command) {
    Reader reader(command);
    const bool vista = fw::IsVistaOrLater();
    const bool advfirewall = reader.Literal(L"advfirewall firewall ");
    const bool firewall = !advfirewall && reader.Literal(L"firewall ");
    if (!advfirewall && !firewall) return NotFound(command);
    // Each Windows generation's firewall has its own context; the stand-in keeps the other's store only.
    if (advfirewall != vista) {
        Say(std::wstring(L"The \"") + (advfirewall ? L"advfirewall" : L"firewall") +
            L"\" context is not served on this version of Windows by the sandbox's netsh.");
        return kFailed;
    }
    if (!fw::IsServiceRunning()) {
        Say(L"An error occurred while attempting to contact the Windows Firewall service (" +
            fw::ServiceName() + L"). Make sure that the service is running and try your request again.");
        return kFailed;
    }
    return advfirewall ? Advfirewall(command, reader) : Firewall(command, reader);
}

}  // namespace

int wmain() {
    const std::wstring_view command = CommandText(GetCommandLineW());
    int status = kFailed;
    try {
        status = command.empty() ? NotFound(L"(nothing)") : Run(command);
    } catch (...) {
        Say(L"Not enough memory.");
    }
    testkit::JournalAppend(L"netsh.exe", L"Command", {std::wstring(command), std::to_wstring(status)});
    return status;
}
