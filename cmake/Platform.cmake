# The platform this build makes the sampler for, named <os>-<arch>, and everything the build
# chooses by it; nothing else in the build tests the system or the processor for the runner or
# the image. The runner's pieces for each platform are in runner/platform/, each named after
# the OS (_linux, _windows) or the processor (_x86_64, _aarch64) it serves.
#
#   platform        toolchain file (cmake/)            preset    executables made by
#   linux-x86_64    none, the native build             release   cmake/LinuxRunner.cmake
#   linux-aarch64   toolchain-aarch64-linux-gnu.cmake  aarch64   cmake/LinuxRunner.cmake
#   windows-x86_64  toolchain-mingw-w64-x86_64.cmake   windows   cmake/WindowsRunner.cmake
#
# Sets APNG_PLATFORM, APNG_PLATFORM_OS, APNG_PLATFORM_ARCH and the sources that differ:
#   RUNNER_CONSOLE_SOURCE  standard input and output            runner/platform/console_<os>.cpp
#   RUNNER_LAUNCH_SOURCE   the guarded call, the trap landing   runner/platform/launch_<arch>.S
#   RUNNER_ENTRY_SOURCE    the process entry (main) on Linux    runner/platform/main_linux.cpp
#                          (Windows: in console_windows.cpp)
#   RUNNER_START_SOURCE    the first instruction of the static  runner/platform/start_linux_<arch>.S
#                          Linux executables
#   RUNNER_CONFINE_SOURCE  the confinement when it is on        runner/platform/confine_linux.cpp,
#                          (Windows has none)                   or runner/confine_off.cpp
#   MODULE_IMAGE_ARCH_OPTIONS, MODULE_TRAP_STUB  the module image's processor options and its
#                          trap stub (checked/, the module's own code)
# The processor-specific C++ the platforms share is in runner/platform/fp_environment.h and,
# on Linux, runner/platform/linux_syscall.h.
set(APNG_PLATFORMS linux-x86_64 linux-aarch64 windows-x86_64)

string(TOLOWER "${CMAKE_SYSTEM_NAME}" APNG_PLATFORM_OS)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(APNG_PLATFORM_ARCH x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(APNG_PLATFORM_ARCH aarch64)
else()
  set(APNG_PLATFORM_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(APNG_PLATFORM ${APNG_PLATFORM_OS}-${APNG_PLATFORM_ARCH})
if(NOT APNG_PLATFORM IN_LIST APNG_PLATFORMS)
  list(JOIN APNG_PLATFORMS ", " known)
  message(FATAL_ERROR "No runner for the platform ${APNG_PLATFORM} (there are: ${known}); "
                      "runner/README.md lists what adding one takes")
endif()
message(STATUS "apng-sampler: platform ${APNG_PLATFORM}")

set(RUNNER_PLATFORM_DIR ${CMAKE_SOURCE_DIR}/runner/platform)
set(RUNNER_CONSOLE_SOURCE ${RUNNER_PLATFORM_DIR}/console_${APNG_PLATFORM_OS}.cpp)
set(RUNNER_LAUNCH_SOURCE ${RUNNER_PLATFORM_DIR}/launch_${APNG_PLATFORM_ARCH}.S)
if(APNG_PLATFORM_OS STREQUAL "linux")
  set(RUNNER_ENTRY_SOURCE ${RUNNER_PLATFORM_DIR}/main_linux.cpp)
  set(RUNNER_START_SOURCE ${RUNNER_PLATFORM_DIR}/start_linux_${APNG_PLATFORM_ARCH}.S)
  set(RUNNER_CONFINE_SOURCE ${RUNNER_PLATFORM_DIR}/confine_linux.cpp)
else()
  # Windows: the process entry (runner_windows_entry) is in the console layer, and there is
  # no seccomp, so the confinement step does nothing.
  set(RUNNER_ENTRY_SOURCE "")
  set(RUNNER_START_SOURCE "")
  set(RUNNER_CONFINE_SOURCE ${CMAKE_SOURCE_DIR}/runner/confine_off.cpp)
endif()

if(APNG_PLATFORM_ARCH STREQUAL "aarch64")
  # No branch-protection notes or outlined atomics helpers: nothing the image could not hold.
  # Calls stay direct (bl): with -fno-plt they would load their targets from a GOT, which the
  # AArch64 linker does not relax away and the builder refuses.
  set(MODULE_IMAGE_ARCH_OPTIONS -mbranch-protection=none -mno-outline-atomics)
  set(MODULE_TRAP_STUB ${CMAKE_SOURCE_DIR}/checked/trap_stub_image_aarch64.S)
else()
  set(MODULE_IMAGE_ARCH_OPTIONS -fno-plt -fcf-protection=none -mno-red-zone)
  set(MODULE_TRAP_STUB ${CMAKE_SOURCE_DIR}/checked/trap_stub_image.S)
endif()
