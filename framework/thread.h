// Worker threads in the role of the framework's AfxBeginThread.
#pragma once

#include <windows.h>

using AfxThreadProc = UINT (*)(LPVOID parameter);

// Starts the procedure on a new thread. The thread is never waited for: its handle is closed at once.
// TRUE when the thread runs. An exception thrown by the procedure ends that thread only.
BOOL AfxBeginThread(AfxThreadProc procedure, LPVOID parameter, int priority = THREAD_PRIORITY_NORMAL,
                    UINT stackSize = 0, LPSECURITY_ATTRIBUTES security = nullptr) noexcept;
