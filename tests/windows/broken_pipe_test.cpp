// Runs on Windows (here under Wine): the sampler's standard input is an anonymous pipe whose
// writer closes its end, so the sampler's last ReadFile fails with ERROR_BROKEN_PIPE, which
// must end the input like a read of 0 bytes. A pipe from a Linux parent never shows this: Wine
// reports its end as a successful read of 0 bytes.
//   broken_pipe_test.exe <apng-sampler-probe.exe>      exit 0 when every case passes
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Outcome {
    DWORD status = 0xFFFFFFFF;
    std::string out;
};

// Starts the probe with standard input from a pipe (written, then closed) and standard output
// to a temporary file.
Outcome run_through_pipe(const std::string& exe, const std::string& input) {
    Outcome r;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &inherit, 1 << 20)) return r;
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    char dir[MAX_PATH], path[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, "apn", 0, path);
    HANDLE out = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = read_end;
    si.hStdOutput = out;
    si.hStdError = out;  // anything on standard error shows up as extra output
    PROCESS_INFORMATION pi;
    std::string command = "\"" + exe + "\"";
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(read_end);
        DWORD n = 0;
        WriteFile(write_end, input.data(), static_cast<DWORD>(input.size()), &n, nullptr);
        CloseHandle(write_end);
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &r.status);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        SetFilePointer(out, 0, nullptr, FILE_BEGIN);
        char buf[4096];
        while (ReadFile(out, buf, sizeof buf, &n, nullptr) && n > 0) r.out.append(buf, n);
    }
    CloseHandle(out);
    DeleteFileA(path);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int failures = 0;
    // The probe's status command: the status is the second input byte, 2 had the broken pipe
    // been taken for a failed read.
    const Outcome status = run_through_pipe(argv[1], std::string("E\x07", 2));
    if (status.status != 7 || !status.out.empty()) {
        printf("status through a broken pipe: %lu, %zu output bytes\n", status.status, status.out.size());
        ++failures;
    }
    // The echo command: every byte before the broken pipe reaches the module.
    std::string payload = "W";
    for (int i = 0; i < 50000; ++i) payload.push_back(static_cast<char>(i * 7 + 3));
    const Outcome echo = run_through_pipe(argv[1], payload);
    if (echo.status != 0 || echo.out != payload.substr(1)) {
        printf("echo through a broken pipe: status %lu, %zu of %zu bytes\n", echo.status, echo.out.size(),
               payload.size() - 1);
        ++failures;
    }
    if (failures == 0) printf("broken pipe ends the input: 2 cases passed\n");
    return failures == 0 ? 0 : 1;
}
