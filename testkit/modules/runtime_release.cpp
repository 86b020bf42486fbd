// Linked into every stand-in module: when the module is freed, the C++ runtime it carries gives back the
// emergency exception buffer (about 72 KB) that it takes from the process heap when the module is loaded
// and otherwise never frees. The product loads and frees its modules many times in one process; without
// this every load would leave that much heap behind, which the in-process leak test would report as the
// uninstaller's.
// Any library header defines __GLIBCXX__ when the runtime is libstdc++.
#include <cstddef>

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

struct RuntimeRelease {
    RuntimeRelease() = default;
    RuntimeRelease(const RuntimeRelease&) = delete;
    RuntimeRelease& operator=(const RuntimeRelease&) = delete;
    // Runs as the module is freed (or the process ends), after every export has returned: nothing of the
    // module uses the buffer any more. An exception thrown later still has the heap to come from.
    ~RuntimeRelease() { __gnu_cxx::__freeres(); }
};

RuntimeRelease g_runtimeRelease;

}  // namespace
#endif
