// A small writer for the one JSON document the inventory prints: objects built field by field, wide text
// written as UTF-8 with every control character escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace inventory {

// A JSON string literal (quotes included) of the wide text, UTF-8 encoded.
[[nodiscard]] std::string JsonString(std::wstring_view text);

// One JSON object, its fields in the order they were added.
class JsonObject {
  public:
    JsonObject& Text(std::string_view name, std::wstring_view value);
    JsonObject& Number(std::string_view name, std::int64_t value);
    JsonObject& Boolean(std::string_view name, bool value);
    JsonObject& Null(std::string_view name);
    JsonObject& TextList(std::string_view name, const std::vector<std::wstring>& values);
    // A value that is already JSON text (an object or a list built elsewhere).
    JsonObject& Raw(std::string_view name, std::string_view json);

    [[nodiscard]] std::string Json() const { return "{" + body_ + "}"; }

  private:
    void Name(std::string_view name);
    std::string body_;
};

// The items of one kind (files, registry, ...), each a finished JSON object.
using ItemList = std::vector<std::string>;

// An item that says why one kind could not be read completely; it never stops the other kinds.
[[nodiscard]] std::string ErrorItem(std::wstring_view message);

}  // namespace inventory
