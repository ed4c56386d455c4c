# drv_embed(TARGET <lib> NAME <function> FILE <path>)
#
# Embeds a file's bytes into the binary and defines `std::string_view
# resources::<function>()` for it. The assembler's .incbin does the copying, so
# even a large font costs nothing at configure time.
function(drv_embed)
  cmake_parse_arguments(E "" "TARGET;NAME;FILE" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${E_NAME}.cpp)
  set(sym drv_embed_${E_NAME})
  file(WRITE ${out}.in "#include <cstddef>
#include <string_view>
__asm__(\".section .rodata\\n.global ${sym}_begin\\n.balign 16\\n${sym}_begin:\\n.incbin \\\"${E_FILE}\\\"\\n.global ${sym}_end\\n${sym}_end:\\n.byte 0\\n.previous\\n\");
extern \"C\" const char ${sym}_begin[];
extern \"C\" const char ${sym}_end[];
namespace resources {
std::string_view ${E_NAME}() { return {${sym}_begin, static_cast<std::size_t>(${sym}_end - ${sym}_begin)}; }
}  // namespace resources
")
  configure_file(${out}.in ${out} COPYONLY)
  # Compiled on its own: an object of a unity build does not depend on its sources' OBJECT_DEPENDS,
  # so a changed stylesheet or script would not be embedded again.
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${E_FILE} SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${E_TARGET} PRIVATE ${out})
endfunction()
