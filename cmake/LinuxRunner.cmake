# The Linux runner (x86-64 and AArch64): its libraries, add_runner_executable and
# apng_runner_process. The platform's sources are cmake/Platform.cmake's.

# What every runner process shares, with the platform's console layer and guarded call. The
# host tests and benchmarks link it too.
add_library(runner_core STATIC
  ${CMAKE_SOURCE_DIR}/runner/host_streams.cpp
  ${CMAKE_SOURCE_DIR}/runner/crc32c.cpp
  ${RUNNER_CONSOLE_SOURCE}
  ${CMAKE_SOURCE_DIR}/runner/launch.cpp
  ${RUNNER_LAUNCH_SOURCE}
)
target_link_libraries(runner_core PUBLIC host_flags)
# The runner may run without a C library, so without a thread pointer for a stack canary.
target_compile_options(runner_core PRIVATE -fno-stack-protector)
set_target_properties(runner_core PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The process each runner executable is: the sampler's (the response sent only after a 0) or
# the engine's (records streamed out while the module runs); each defines run_host.
add_library(runner_sampler_process STATIC ${CMAKE_SOURCE_DIR}/runner/run_host.cpp)
add_library(runner_engine_process STATIC ${CMAKE_SOURCE_DIR}/runner/run_engine_host.cpp)
foreach(lib runner_sampler_process runner_engine_process)
  target_link_libraries(${lib} PUBLIC runner_core)
  target_compile_options(${lib} PRIVATE -fno-stack-protector)
  set_target_properties(${lib} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endforeach()

# The two ways of ending run_host's confinement step; every user of run_host links one.
add_library(runner_confined STATIC ${RUNNER_CONFINE_SOURCE})
add_library(runner_unconfined STATIC ${CMAKE_SOURCE_DIR}/runner/confine_off.cpp)
foreach(lib runner_confined runner_unconfined)
  target_link_libraries(${lib} PUBLIC host_flags)
  set_target_properties(${lib} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endforeach()

# add_runner_executable(EXE IMAGE [PROCESS LIB]): the runner with the image of
# add_module_image(IMAGE), as the process LIB defines it (default: the sampler's).
function(add_runner_executable EXE IMAGE)
  cmake_parse_arguments(RUNNER "" "PROCESS" "" ${ARGN})
  if(NOT RUNNER_PROCESS)
    set(RUNNER_PROCESS runner_sampler_process)
  endif()
  set(binding ${CMAKE_BINARY_DIR}/${IMAGE}_binding.S)
  set_source_files_properties(${binding} PROPERTIES GENERATED TRUE
                              OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/${IMAGE}.img)
  add_executable(${EXE} ${RUNNER_ENTRY_SOURCE} ${binding})
  add_dependencies(${EXE} ${IMAGE}_image)
  target_link_libraries(${EXE} PRIVATE ${RUNNER_PROCESS} runner_core)
endfunction()

# apng_runner_process(EXE [UNCONFINED]): how a runner executable is made into the process
# users run: confined unless APNG_CONFINE is off or UNCONFINED is given, and static.
function(apng_runner_process EXE)
  if(APNG_CONFINE AND NOT "UNCONFINED" IN_LIST ARGN)
    target_link_libraries(${EXE} PRIVATE runner_confined)
  else()
    target_link_libraries(${EXE} PRIVATE runner_unconfined)
  endif()
  set_target_properties(${EXE} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(APNG_STATIC)
    # Its own entry and memory routines instead of the C library's; static PIE, so the kernel
    # still places it at a random address. It must need no run-time relocation, since nothing
    # would apply one: the check after the link refuses any.
    target_sources(${EXE} PRIVATE ${RUNNER_START_SOURCE} ${CMAKE_SOURCE_DIR}/checked/mem_routines.cpp)
    target_link_options(${EXE} PRIVATE -static-pie -nostdlib -Wl,-z,text)
    target_link_libraries(${EXE} PRIVATE gcc)
    add_custom_command(TARGET ${EXE} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${EXE}> -DREADELF=${CMAKE_READELF}
              -P ${CMAKE_SOURCE_DIR}/cmake/CheckStaticRunner.cmake
      VERBATIM)
  endif()
endfunction()
