# cmake -DINPUT=<xml> -DOUTPUT=<cpp> -DSYMBOL=<name> -P embed_xml_resource.cmake
# Writes a C++ source that defines lld::<SYMBOL>, the bytes of the ASCII XML
# file INPUT as UTF-16LE text after the byte-order mark FF FE.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
set(bytes "0xFF,0xFE,")
set(column 0)
math(EXPR last "${hex_length} - 2")
foreach(offset RANGE 0 ${last} 2)
  string(SUBSTRING "${hex}" ${offset} 2 byte)
  if(byte MATCHES "^[89a-f]")
    message(FATAL_ERROR "${INPUT}: byte ${offset}/2 is not ASCII")
  endif()
  string(APPEND bytes "0x${byte},0x00,")
  math(EXPR column "${column} + 1")
  if(column EQUAL 12)
    string(APPEND bytes "\n")
    set(column 0)
  endif()
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <span>\n\n#include \"platform/types.h\"\n\n"
  "namespace lld {\nnamespace {\nconst BYTE kBytes[] = {\n${bytes}\n};\n}  // namespace\n"
  "extern const std::span<const BYTE> ${SYMBOL}(kBytes);\n}  // namespace lld\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
