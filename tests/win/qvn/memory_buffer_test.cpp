#include "qvn/win/memory_buffer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

std::wstring UniqueName(const wchar_t* stem) {
    return std::wstring(L"Local\\qv_membuf_") + stem + L"_" + std::to_wstring(GetCurrentProcessId());
}

struct VersionCase {
    BOOL succeeds;
    DWORD platform;
    DWORD major;
    bool expectAttributes;
    bool expectLabel;
};
VersionCase g_version{};

BOOL WINAPI FakeVersion(LPOSVERSIONINFOW info) {
    if (!g_version.succeeds) return FALSE;
    info->dwPlatformId = g_version.platform;
    info->dwMajorVersion = g_version.major;
    return TRUE;
}

class SharedSecurityTest : public ::testing::TestWithParam<VersionCase> {
  protected:
    void TearDown() override { qvn::SetSharedSecurityVersionQueryForTesting(nullptr); }
};

TEST_P(SharedSecurityTest, NullDaclAndLowIntegrityLabelOnlyOnMajorVersionSix) {
    g_version = GetParam();
    qvn::SetSharedSecurityVersionQueryForTesting(&FakeVersion);
    qvn::SharedSecurityAttributes security;
    SECURITY_ATTRIBUTES* attributes = security.Make();
    ASSERT_EQ(attributes != nullptr, g_version.expectAttributes);
    if (attributes == nullptr) return;
    EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_FALSE(attributes->bInheritHandle);
    BOOL present = FALSE;
    BOOL defaulted = TRUE;
    PACL dacl = reinterpret_cast<PACL>(1);
    ASSERT_TRUE(GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(dacl, nullptr);
    EXPECT_FALSE(defaulted);
    PACL sacl = nullptr;
    present = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorSacl(attributes->lpSecurityDescriptor, &present, &sacl, &defaulted));
    EXPECT_EQ(present != FALSE, g_version.expectLabel);
    if (g_version.expectLabel) {
        ASSERT_NE(sacl, nullptr);
        ACE_HEADER* ace = nullptr;
        ASSERT_TRUE(GetAce(sacl, 0, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, SharedSecurityTest,
                         ::testing::Values(VersionCase{TRUE, VER_PLATFORM_WIN32_NT, 6, true, true},
                                           VersionCase{TRUE, VER_PLATFORM_WIN32_NT, 5, true, false},
                                           VersionCase{TRUE, VER_PLATFORM_WIN32_NT, 10, true, false},
                                           VersionCase{TRUE, VER_PLATFORM_WIN32_WINDOWS, 6, false, false},
                                           VersionCase{FALSE, VER_PLATFORM_WIN32_NT, 6, false, false}));

TEST(MemoryBufferTest, EachKindHoldsItsBlockAndReleaseLeavesAnEmptyArray) {
    qvn::MemoryBufferExW buffer;
    EXPECT_FALSE(buffer.CreateArray(0, true));
    ASSERT_TRUE(buffer.CreateArray(64, true));
    EXPECT_EQ(buffer.GetKind(), qvn::MemoryBufferExW::kHeapArray);
    EXPECT_EQ(buffer.Size(), 64u);
    EXPECT_EQ(static_cast<unsigned char*>(buffer.Data())[63], 0);

    ASSERT_TRUE(buffer.CreateVirtual(5000, false));
    EXPECT_EQ(buffer.GetKind(), qvn::MemoryBufferExW::kVirtualBlock);
    static_cast<unsigned char*>(buffer.Data())[4999] = 7;

    const std::wstring name = UniqueName(L"kinds");
    ASSERT_TRUE(buffer.CreateShared(32, true, name.c_str()));
    EXPECT_EQ(buffer.GetKind(), qvn::MemoryBufferExW::kSharedMapping);
    EXPECT_FALSE(buffer.CreateShared(0, false, name.c_str()));

    buffer.Release();
    EXPECT_EQ(buffer.GetKind(), qvn::MemoryBufferExW::kHeapArray);
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Size(), 0u);
}

TEST(MemoryBufferTest, SharedBlockIsOneBlockForEveryViewAndZeroFilledOnlyWhenAsked) {
    const std::wstring name = UniqueName(L"shared");
    qvn::MemoryBufferExW first;
    ASSERT_TRUE(first.CreateShared(4096, true, name.c_str()));
    std::memcpy(first.Data(), "abc", 4);

    qvn::MemoryBufferExW second;
    ASSERT_TRUE(second.CreateShared(4096, false, name.c_str()));
    EXPECT_STREQ(static_cast<const char*>(second.Data()), "abc");

    // A view of another size is mapped anew, so the size always describes the view.
    ASSERT_TRUE(second.CreateShared(16, false, name.c_str()));
    EXPECT_EQ(second.Size(), 16u);
    EXPECT_STREQ(static_cast<const char*>(second.Data()), "abc");

    ASSERT_TRUE(second.CreateShared(16, true, name.c_str()));
    EXPECT_EQ(static_cast<const char*>(first.Data())[0], '\0');
}

TEST(MemoryBufferTest, ExistingMappingSmallerThanTheSizeIsNotMapped) {
    const std::wstring name = UniqueName(L"small");
    HANDLE small = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    ASSERT_NE(small, nullptr);
    qvn::MemoryBufferExW buffer;
    EXPECT_FALSE(buffer.CreateShared(3 * 4096, false, name.c_str()));
    EXPECT_EQ(buffer.Data(), nullptr);
    CloseHandle(small);
}

}  // namespace
