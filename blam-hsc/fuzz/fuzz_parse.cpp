// Tokenizer, reader and declaration parser on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "brundax/hsc/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tokens = brundax::hsc::tokenize_script_source(text);
    for (const auto& t : tokens) (void)brundax::hsc::script_token_text(t);
    auto forms = brundax::hsc::read_script_forms(text);
    std::set<std::string, std::less<>> types{"void", "short", "ai"}, kinds{"dormant", "static", "stub"};
    auto decls = brundax::hsc::parse_script_declarations(forms.forms, types, kinds);
    auto copy = forms.forms;  // copies and teardown of deep trees must not exhaust the stack
    (void)copy;
    (void)parse_script_declarations(forms.forms, {}, {});
    return 0;
}
