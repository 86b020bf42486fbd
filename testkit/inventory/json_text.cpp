/*
 * Writes JSON text by hand. JsonString turns wide text into a quoted UTF-8 literal, and JsonObject
 * appends one "name":value field at a time to body_, which Json wraps in braces. Every value
 * writer goes through Name first, so fields come out comma-separated in call order: Text("a",
 * L"x").Number("n", 2) gives {"a":"x","n":2}.
 */
#include "testkit/inventory/json_text.h"

#include <cstdio>

#include "qvn/core/text_encoding.h"

namespace inventory {

std::string JsonString(std::wstring_view text) {
    const std::string utf8 = qvn::WideToUtf8(text);
    std::string out;
    out.reserve(utf8.size() + 2);
    out.push_back('"');
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
                    out += escaped;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

void JsonObject::Name(std::string_view name) {
    if (!body_.empty()) body_.push_back(',');
    body_.push_back('"');
    // The name is copied as is, unescaped, so it must not contain quotes, backslashes or control
    // characters.
    body_.append(name);
    body_ += "\":";
}

JsonObject& JsonObject::Text(std::string_view name, std::wstring_view value) {
    Name(name);
    body_ += JsonString(value);
    return *this;
}

JsonObject& JsonObject::Number(std::string_view name, std::int64_t value) {
    Name(name);
    body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Boolean(std::string_view name, bool value) {
    Name(name);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Null(std::string_view name) {
    Name(name);
    body_ += "null";
    return *this;
}

JsonObject& JsonObject::TextList(std::string_view name, const std::vector<std::wstring>& values) {
    Name(name);
    body_.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) body_.push_back(',');
        body_ += JsonString(values[i]);
    }
    body_.push_back(']');
    return *this;
}

JsonObject& JsonObject::Raw(std::string_view name, std::string_view json) {
    Name(name);
    body_.append(json);
    return *this;
}

// Gives {"error":"..."} with the message escaped.
std::string ErrorItem(std::wstring_view message) { return JsonObject().Text("error", message).Json(); }

}  // namespace inventory
