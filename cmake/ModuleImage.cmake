# add_module_image(NAME sources...): compiles the sources freestanding, links them into one
# flat position-independent code block, extracts the raw bytes and wraps them with the image
# builder into NAME.img plus NAME_binding.S, which embeds the image in a runner.
set(MODULE_IMAGE_COMPILE_OPTIONS
  -O2 -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-stack-protector -fPIE -fvisibility=hidden -ffp-contract=off -fno-threadsafe-statics
  -fno-plt -fcf-protection=none -fno-stack-clash-protection -mno-red-zone -Wall -Wextra -Wshadow -Wimplicit-fallthrough -Wconversion
  $<$<BOOL:${APNG_WERROR}>:-Werror>)
set(MODULE_IMAGE_LINK_OPTIONS
  -nostdlib -static-pie -Wl,--no-dynamic-linker -Wl,-T,${CMAKE_SOURCE_DIR}/tools/module_image.ld
  -Wl,--build-id=none -Wl,-z,norelro -Wl,-z,noexecstack -Wl,--no-undefined)

function(add_module_image NAME)
  set(elf ${NAME}_elf)
  add_executable(${elf} ${ARGN} ${CMAKE_SOURCE_DIR}/checked/trap_stub_image.S ${CMAKE_SOURCE_DIR}/checked/mem_routines.cpp)
  target_include_directories(${elf} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${elf} PRIVATE ${MODULE_IMAGE_COMPILE_OPTIONS})
  target_compile_definitions(${elf} PRIVATE APNG_MODULE_IMAGE=1)
  target_link_options(${elf} PRIVATE ${MODULE_IMAGE_LINK_OPTIONS})
  set_target_properties(${elf} PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/tools/module_image.ld
                                          POSITION_INDEPENDENT_CODE ON)
  set(bin ${CMAKE_BINARY_DIR}/${NAME}.bin)
  set(img ${CMAKE_BINARY_DIR}/${NAME}.img)
  set(binding ${CMAKE_BINARY_DIR}/${NAME}_binding.S)
  add_custom_command(
    OUTPUT ${img} ${binding}
    COMMAND ${CMAKE_OBJCOPY} -O binary --only-section=.text --only-section=.rodata
            $<TARGET_FILE:${elf}> ${bin}
    COMMAND image_builder $<TARGET_FILE:${elf}> ${bin} ${img} ${binding}
    DEPENDS ${elf} image_builder
    COMMENT "Building module image ${NAME}.img"
    VERBATIM)
  add_custom_target(${NAME}_image DEPENDS ${img} ${binding})
endfunction()

# add_runner_executable(EXE IMAGE): the runner with the image of add_module_image(IMAGE).
function(add_runner_executable EXE IMAGE)
  set(binding ${CMAKE_BINARY_DIR}/${IMAGE}_binding.S)
  set_source_files_properties(${binding} PROPERTIES GENERATED TRUE
                              OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/${IMAGE}.img)
  add_executable(${EXE} ${CMAKE_SOURCE_DIR}/runner/main.cpp ${binding})
  add_dependencies(${EXE} ${IMAGE}_image)
  target_link_libraries(${EXE} PRIVATE runner_core)
endfunction()
