/*
 * Maps a product type number to its product-key name: 1 to 5 each have their own name, and any
 * other value gives "ETC".
 */
#include "qvn/core/product_type.h"

namespace qvn {

const wchar_t* ProductTypeName(std::int32_t productType) noexcept {
    switch (productType) {
        case 1:
            return L"Free";
        case 2:
            return L"OS";
        case 3:
            return L"OD";
        case 4:
            return L"ED";
        case 5:
            return L"ES";
        default:
            return L"ETC";
    }
}

}  // namespace qvn
