# Writes a C++ source that holds the script corpus document as a byte array.
# Usage: cmake -DINPUT=<json> -DOUTPUT=<cpp> -P embed_corpus.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from blam-hsc/data/script_corpus.json; do not edit.\n"
"#include <string_view>\n"
"#include \"brundax/hsc/corpus.hpp\"\n"
"namespace brundax::hsc {\n"
"namespace {\n"
"const unsigned char kCorpus[${size} + 1] = {\n${bytes}0};\n"
"}  // namespace\n"
"std::string_view embedded_script_corpus_text() {\n"
"    return {reinterpret_cast<const char*>(kCorpus), ${size}};\n"
"}\n"
"}  // namespace brundax::hsc\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
