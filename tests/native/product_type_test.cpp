/*
 * Pins, for each numeric product type, whether it is the free edition, whether it is a managed
 * installation and what short name it maps to. Unknown, negative and extreme values all fall back
 * to the ordinary path named ETC.
 */
#include "qvn/core/product_type.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace qvn {
namespace {

TEST(ProductTypeTest, EachTypeHasItsEditionRulesAndName) {
    struct Case {
        std::int32_t type;
        bool free;
        bool managed;
        const wchar_t* name;
    };
    // 0 is also what an unreadable type stays at: it takes the path of the ordinary types.
    const Case cases[] = {
        {0, false, false, L"ETC"},       {1, true, false, L"Free"},       {2, false, false, L"OS"},
        {3, false, false, L"OD"},        {4, false, true, L"ED"},         {5, false, true, L"ES"},
        {6, false, false, L"ETC"},       {-4, false, false, L"ETC"},      {0x10004, false, false, L"ETC"},
        {INT_MIN, false, false, L"ETC"}, {INT_MAX, false, false, L"ETC"},
    };
    // SCOPED_TRACE labels each failure with the type, since one loop checks all three functions
    // for every case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(IsFreeEdition(c.type), c.free);
        EXPECT_EQ(IsManagedInstallation(c.type), c.managed);
        EXPECT_EQ(std::wstring(ProductTypeName(c.type)), c.name);
    }
}

}  // namespace
}  // namespace qvn
