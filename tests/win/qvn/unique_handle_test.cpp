// The owners of qvn/win: each releases what it holds exactly once, and a move hands the ownership over.
#include "qvn/win/unique_handle.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "qvn/win/com_ptr.h"

namespace {

// A resource whose closes are counted, one counter per value.
std::vector<int> g_closes;
struct CountingTraits {
    using Type = int;
    static constexpr Type Invalid() noexcept { return -1; }
    static void Close(Type value) noexcept {
        ++g_closes.at(static_cast<std::size_t>(value));
        // A close that sets the thread's error must not change what the caller reads afterwards.
        SetLastError(ERROR_INVALID_HANDLE);
    }
};
using Counted = qvn::UniqueResource<CountingTraits>;

class UniqueResourceTest : public testing::Test {
  protected:
    void SetUp() override { g_closes.assign(4, 0); }
};

TEST_F(UniqueResourceTest, ClosesOnceWhenItGoesOrIsReset) {
    {
        Counted owner{0};
        EXPECT_TRUE(owner);
        EXPECT_EQ(owner.get(), 0);
        owner.Reset(1);
        EXPECT_EQ(g_closes[0], 1);
        EXPECT_EQ(g_closes[1], 0);
        SetLastError(0xdeadbeef);
        owner.Reset();
        EXPECT_EQ(GetLastError(), 0xdeadbeefu);
        EXPECT_FALSE(owner);
        owner.Reset();
    }
    EXPECT_EQ(g_closes, (std::vector<int>{1, 1, 0, 0}));
}

TEST_F(UniqueResourceTest, MovesTakeAndPutHandOwnershipOver) {
    {
        Counted first{0};
        Counted second{std::move(first)};
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), 0);

        // The target's own value is closed; the moved one is not.
        Counted third{1};
        third = std::move(second);
        EXPECT_EQ(g_closes, (std::vector<int>{0, 1, 0, 0}));
        EXPECT_EQ(third.get(), 0);
        Counted& alias = third;
        third = std::move(alias);
        EXPECT_EQ(third.get(), 0);

        // Taken: no longer this owner's to close.
        EXPECT_EQ(third.Take(), 0);
        EXPECT_FALSE(third);

        // An out parameter closes the value held before it is written.
        Counted out{2};
        *out.Put() = 3;
        EXPECT_EQ(g_closes[2], 1);
        EXPECT_EQ(out.get(), 3);
    }
    EXPECT_EQ(g_closes, (std::vector<int>{0, 1, 1, 1}));
}

// A mapped view is gone from the address space once its last owner lets go, and not before.
TEST(MappedViewTest, UnmapsWhenItsOwnerGoesAndNotAfterAMove) {
    qvn::UniqueHandle mapping{
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr)};
    ASSERT_TRUE(mapping);
    const auto state = [](const void* address) {
        MEMORY_BASIC_INFORMATION region{};
        EXPECT_EQ(VirtualQuery(address, &region, sizeof region), sizeof region);
        return region.State;
    };
    void* address = nullptr;
    {
        qvn::MappedView first{MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 4096)};
        ASSERT_TRUE(first);
        address = first.get();
        static_cast<char*>(address)[0] = 'q';
        qvn::MappedView second{std::move(first)};
        EXPECT_FALSE(first);
        first.Reset();
        EXPECT_EQ(state(address), static_cast<DWORD>(MEM_COMMIT));
        EXPECT_EQ(static_cast<const char*>(second.get())[0], 'q');
    }
    EXPECT_EQ(state(address), static_cast<DWORD>(MEM_FREE));
}

TEST(UniqueScHandleTest, OwnsTheManagerAcrossAMove) {
    qvn::UniqueScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    ASSERT_TRUE(manager) << GetLastError();
    qvn::UniqueScHandle moved{std::move(manager)};
    EXPECT_FALSE(manager);
    // The moved handle still works: the service manager answers through it.
    qvn::UniqueScHandle service{OpenServiceW(moved.get(), L"RpcSs", SERVICE_QUERY_STATUS)};
    ASSERT_TRUE(service) << GetLastError();
    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(service.get(), &status));
}

// An object that counts its references and answers for IUnknown and for one other interface.
const IID kOtherInterface = {0x5e1a2b3c, 0x0d4e, 0x4f60, {0x81, 0x92, 0xa3, 0xb4, 0xc5, 0xd6, 0xe7, 0xf8}};
class CountingObject : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        *out = nullptr;
        if (!IsEqualIID(id, IID_IUnknown) && !IsEqualIID(id, kOtherInterface)) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        ++releases;
        return --references;
    }
    ULONG references = 1;
    int releases = 0;
};

TEST(ComPtrTest, ReleasesOnceAndMovesTheReference) {
    CountingObject a;
    CountingObject b;
    {
        qvn::ComPtr<IUnknown> first{&a};
        qvn::ComPtr<IUnknown> second{std::move(first)};
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), &a);
        EXPECT_EQ(a.releases, 0);

        qvn::ComPtr<IUnknown> other{&b};
        other = std::move(second);
        EXPECT_EQ(b.releases, 1);
        EXPECT_EQ(a.releases, 0);

        // Taken: the caller's to release.
        IUnknown* taken = other.Take();
        EXPECT_EQ(taken, &a);
        EXPECT_FALSE(other);
        *other.Put() = taken;
    }
    EXPECT_EQ(a.releases, 1);
    EXPECT_EQ(a.references, 0u);
    EXPECT_EQ(b.references, 0u);
}

TEST(ComPtrTest, OutParametersAndQueryInterfaceHoldNewReferences) {
    CountingObject a;
    CountingObject b;
    {
        qvn::ComPtr<IUnknown> owner{&a};
        qvn::ComPtr<IUnknown> asked;
        ASSERT_EQ(owner.QueryInterface(kOtherInterface, asked), S_OK);
        EXPECT_EQ(asked.get(), &a);
        EXPECT_EQ(a.references, 2u);

        // A refused interface leaves the out owner empty, having released what it held.
        EXPECT_EQ(owner.QueryInterface(IID_IDispatch, asked), E_NOINTERFACE);
        EXPECT_FALSE(asked);
        EXPECT_EQ(a.references, 1u);

        // An empty owner has nothing to ask.
        qvn::ComPtr<IUnknown> empty;
        qvn::ComPtr<IUnknown> out{&b};
        EXPECT_EQ(empty.QueryInterface(IID_IUnknown, out), E_POINTER);
        EXPECT_FALSE(out);
        EXPECT_EQ(b.references, 0u);

        EXPECT_EQ(a.QueryInterface(IID_IUnknown, out.PutVoid()), S_OK);
        EXPECT_EQ(a.references, 2u);
    }
    EXPECT_EQ(a.references, 0u);
    EXPECT_EQ(a.releases, 3);
}

TEST(UniqueBstrTest, OwnsTheStringAndFreesTheOldOneForAnOutParameter) {
    qvn::UniqueBstr text{SysAllocString(L"Qelvo")};
    ASSERT_TRUE(text);
    EXPECT_EQ(SysStringLen(text.get()), 5u);
    qvn::UniqueBstr moved{std::move(text)};
    EXPECT_FALSE(text);
    BSTR* slot = moved.Put();
    EXPECT_FALSE(moved);
    *slot = SysAllocString(L"Rule");
    EXPECT_EQ(SysStringLen(moved.get()), 4u);
    BSTR taken = moved.Take();
    EXPECT_FALSE(moved);
    SysFreeString(taken);
}

// Only an apartment that the scope entered is left, once; a thread in the other kind of apartment keeps it.
TEST(ComApartmentTest, LeavesOnlyWhatItEntered) {
    HRESULT first = E_FAIL;
    HRESULT second = E_FAIL;
    bool entered = false;
    HRESULT afterScope = E_FAIL;
    HRESULT refused = S_OK;
    bool enteredRefused = true;
    HRESULT stillMultithreaded = E_FAIL;
    std::thread bare([&] {
        {
            qvn::ComApartment apartment;
            first = apartment.EnterSingleThreaded();
            second = apartment.EnterSingleThreaded();
            entered = apartment.Entered();
        }
        // S_OK, not S_FALSE: the thread has no apartment left, so the scope entered once and left once.
        afterScope = CoInitialize(nullptr);
        CoUninitialize();
    });
    bare.join();
    EXPECT_EQ(first, S_OK);
    EXPECT_EQ(second, S_FALSE);
    EXPECT_TRUE(entered);
    EXPECT_EQ(afterScope, S_OK);

    std::thread multithreaded([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        {
            qvn::ComApartment apartment;
            refused = apartment.EnterSingleThreaded();
            enteredRefused = apartment.Entered();
        }
        stillMultithreaded = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CoUninitialize();
        CoUninitialize();
    });
    multithreaded.join();
    EXPECT_EQ(refused, RPC_E_CHANGED_MODE);
    EXPECT_FALSE(enteredRefused);
    EXPECT_EQ(stillMultithreaded, S_FALSE);
}

}  // namespace
