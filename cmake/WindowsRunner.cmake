# The Windows x64 sampler: the runner over five KERNEL32 functions, without the C runtime,
# around the host build's x86-64 module image, so that the Windows and the Linux executable
# carry the same image bytes (System V convention at the boundary on both).
set(APNG_HOST_BUILD "" CACHE PATH "The Linux x86-64 build whose module images are embedded")
if(NOT APNG_HOST_BUILD OR NOT EXISTS ${APNG_HOST_BUILD}/module_binding.S)
  message(FATAL_ERROR "APNG_HOST_BUILD must name a built Linux x86-64 build folder")
endif()

# The console layer (with the process entry), the guarded call and the confinement step are
# the platform's (cmake/Platform.cmake).
set(WINDOWS_RUNNER_SOURCES
  ${RUNNER_CONSOLE_SOURCE}
  ${CMAKE_SOURCE_DIR}/runner/run_host.cpp
  ${CMAKE_SOURCE_DIR}/runner/launch.cpp
  ${CMAKE_SOURCE_DIR}/runner/host_streams.cpp
  ${CMAKE_SOURCE_DIR}/runner/crc32c.cpp
  ${RUNNER_LAUNCH_SOURCE}
  # Windows has no seccomp: the confinement step does nothing there.
  ${RUNNER_CONFINE_SOURCE}
  # memcpy and friends, which the compiler may call: the module's own, since there is no C
  # library to take them from.
  ${CMAKE_SOURCE_DIR}/checked/mem_routines.cpp)
add_library(windows_runner_core STATIC ${WINDOWS_RUNNER_SOURCES})
target_link_libraries(windows_runner_core PUBLIC host_flags)
target_compile_options(windows_runner_core PUBLIC
  -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-stack-protector)

# Own entry point, no start files, no C runtime; KERNEL32's import library only. The stack is
# reserved and committed at 2 MiB.
set(WINDOWS_LINK_OPTIONS
  -nostdlib -nostartfiles -Wl,--entry,runner_windows_entry -Wl,--subsystem,console
  "SHELL:-Xlinker --stack -Xlinker 0x200000,0x200000")
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")

# The import table must be KERNEL32.dll's GetStdHandle, ReadFile, WriteFile, GetLastError and
# ExitProcess, nothing else, and the stack 2 MiB reserved and committed; the build fails
# (and removes the executable) otherwise.
function(add_windows_runner EXE IMAGE)
  set(binding ${APNG_HOST_BUILD}/${IMAGE}_binding.S)
  set_source_files_properties(${binding} PROPERTIES OBJECT_DEPENDS ${APNG_HOST_BUILD}/${IMAGE}.img)
  add_executable(${EXE} ${binding})
  target_link_libraries(${EXE} PRIVATE windows_runner_core kernel32 gcc)
  target_link_options(${EXE} PRIVATE ${WINDOWS_LINK_OPTIONS})
  add_custom_command(TARGET ${EXE} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DEXE=$<TARGET_FILE:${EXE}>
            -P ${CMAKE_SOURCE_DIR}/cmake/check_windows_executable.cmake
    VERBATIM)
endfunction()

add_windows_runner(apng-sampler module)
add_windows_runner(apng-sampler-probe probe_module)

# A Windows-side test (an ordinary program with MinGW's runtime, linked statically so that
# Wine needs no extra DLLs): standard input from a Windows pipe whose writer closes, the only
# way to see ERROR_BROKEN_PIPE end the input.
add_executable(broken_pipe_test ${CMAKE_SOURCE_DIR}/tests/windows/broken_pipe_test.cpp)
target_link_libraries(broken_pipe_test PRIVATE host_flags kernel32)
target_link_options(broken_pipe_test PRIVATE -static)
