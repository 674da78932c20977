// Windows layer of the console transfer and the process exit, for a Windows build of the
// runner. It uses exactly five functions of KERNEL32.dll, declared here from their documented
// signatures (no platform header): GetStdHandle before every transfer, ReadFile / WriteFile
// without an overlapped structure, GetLastError only after a failed read, where
// ERROR_BROKEN_PIPE means end of input, and ExitProcess.
// The Windows x64 runner (cmake/WindowsRunner.cmake) has no C runtime; console_linux.cpp
// serves the same interface on Linux.
#ifdef _WIN32

#include "runner/runner.h"

extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall ReadFile(void* handle, void* buffer, uint32_t count, uint32_t* done,
                                             void* overlapped);
__declspec(dllimport) int __stdcall WriteFile(void* handle, const void* buffer, uint32_t count, uint32_t* done,
                                              void* overlapped);
__declspec(dllimport) uint32_t __stdcall GetLastError(void);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(uint32_t code);
}

namespace {
constexpr uint32_t STD_INPUT_HANDLE = static_cast<uint32_t>(-10);
constexpr uint32_t STD_OUTPUT_HANDLE = static_cast<uint32_t>(-11);
constexpr uint32_t ERROR_BROKEN_PIPE = 109;
}  // namespace

int32_t console_transfer(int32_t fd, uint8_t* buffer, int32_t count) {
    uint32_t done = 0;
    if (fd == 0) {
        if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<uint32_t>(count), &done, nullptr) != 0)
            return static_cast<int32_t>(done);
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    if (WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, static_cast<uint32_t>(count), &done, nullptr) != 0)
        return static_cast<int32_t>(done);
    return -1;
}

// Process entry of the Windows build: the exit status is run_host's result, nothing follows.
extern "C" void runner_windows_entry() { ExitProcess(static_cast<uint32_t>(run_host())); }

#endif
