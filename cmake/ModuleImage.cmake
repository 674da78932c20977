# add_module_image(NAME sources...): compiles the sources freestanding, links them into one
# flat position-independent code block, extracts the raw bytes and wraps them with the image
# builder into NAME.img plus NAME_binding.S, which embeds the image in a runner.
#
# The image is built for the processor of the project's compiler (x86-64 natively, AArch64 in
# the cross build), with that processor's options and trap stub from cmake/Platform.cmake.
# Every function and constant gets its own section, and the link keeps only what module_entry
# and the trap stub reach, so code that only tests call stays out of the shipped image.
set(MODULE_IMAGE_COMPILE_OPTIONS
  -O2 -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-stack-protector -fPIE -fvisibility=hidden -ffp-contract=off -fno-threadsafe-statics
  -fno-stack-clash-protection -ffunction-sections -fdata-sections
  -Wall -Wextra -Wshadow -Wimplicit-fallthrough -Wconversion
  $<$<BOOL:${APNG_WERROR}>:-Werror>)
# What the processor asks of the image (cmake/Platform.cmake), after the options above.
list(APPEND MODULE_IMAGE_COMPILE_OPTIONS ${MODULE_IMAGE_ARCH_OPTIONS})
set(MODULE_IMAGE_LINK_OPTIONS
  -nostdlib -static-pie -Wl,--no-dynamic-linker -Wl,-T,${CMAKE_SOURCE_DIR}/tools/module_image.ld
  -Wl,--build-id=none -Wl,-z,norelro -Wl,-z,noexecstack -Wl,--no-undefined -Wl,--gc-sections)

# The builder is a host tool. A cross build (the AArch64 runner) names the host build's
# builder with -DAPNG_IMAGE_BUILDER=path instead of building its own.
set(APNG_IMAGE_BUILDER "" CACHE FILEPATH "A host-built image_builder, for cross builds")
if(APNG_IMAGE_BUILDER)
  add_executable(image_builder IMPORTED)
  set_target_properties(image_builder PROPERTIES IMPORTED_LOCATION ${APNG_IMAGE_BUILDER})
else()
  add_executable(image_builder ${CMAKE_SOURCE_DIR}/tools/image_builder.cpp ${CMAKE_SOURCE_DIR}/runner/crc32c.cpp)
  target_include_directories(image_builder PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(image_builder PRIVATE -Wall -Wextra -Wshadow -Wimplicit-fallthrough
                         $<$<BOOL:${APNG_WERROR}>:-Werror>)
endif()

# CONTEXT_SIZE BYTES names the state block the image expects, when it is not the sampler's.
function(add_module_image NAME)
  cmake_parse_arguments(IMAGE "" "CONTEXT_SIZE" "" ${ARGN})
  set(elf ${NAME}_elf)
  add_executable(${elf} ${IMAGE_UNPARSED_ARGUMENTS} ${MODULE_TRAP_STUB} ${CMAKE_SOURCE_DIR}/checked/mem_routines.cpp)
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
    COMMAND image_builder $<TARGET_FILE:${elf}> ${bin} ${img} ${binding} ${IMAGE_CONTEXT_SIZE}
    DEPENDS ${elf} image_builder
    COMMENT "Building module image ${NAME}.img"
    VERBATIM)
  add_custom_target(${NAME}_image DEPENDS ${img} ${binding})
endfunction()
