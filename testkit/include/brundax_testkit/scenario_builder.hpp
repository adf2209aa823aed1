#pragma once
// Synthetic scenario tags carrying compiled scripts: the script string data,
// the expression datums, scripts with parameters, globals, source files and
// references, laid out as the game's scenario definitions lay them out, with
// switches for the odd shapes tests need.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brundax_testkit/tag_builder.hpp"

namespace brundax::testkit {

struct ScenarioScript {
    std::string name;  // written as the element's string id
    std::uint16_t kind = 0;
    std::uint16_t return_type = 0;
    std::uint32_t root = 0xFFFFFFFF;
    std::vector<std::pair<std::string, std::uint16_t>> parameters;  // name, value type
};

struct ScenarioGlobal {
    std::string name;  // char[32]; longer names are cut
    std::uint16_t value_type = 0;
    std::uint32_t init = 0xFFFFFFFF;
};

struct ScenarioSourceFile {
    std::string name;
    Bytes text;
    std::uint32_t flags = 0;
};

struct ScenarioScripts {
    Bytes string_data;
    std::vector<Bytes> datums;  // each the element's bytes (24 unless datum_size says otherwise)
    std::vector<ScenarioScript> scripts;
    std::vector<ScenarioGlobal> globals;
    std::vector<ScenarioSourceFile> source_files;
    std::vector<std::string> references;  // tag paths; "" leaves the element without a reference

    // The option lists of "return type" and "script type" in hs_scripts_block.
    std::vector<std::string> value_type_names;
    std::vector<std::string> script_kind_names;

    // Shape switches.
    bool script_fields = true;                 // false: a scenario without any script field
    std::uint32_t datum_size = 24;             // element size of "hs syntax datums"
    std::uint32_t global_size = 40;            // 36 leaves out the initial value
    bool earlier_globals_field = false;        // an earlier root "globals" field of type data
    bool prefixed_globals_field = false;       // an earlier root block field "globals extra" (of at most 3 globals)
    bool option_fields = true;                 // false: hs_scripts_block lacks the two option fields
    std::uint32_t datum_flags_word = 0;        // second body word of "hs syntax datums" (non-zero: no sections)
    std::uint32_t global_flags_word = 0;       // the same for "globals"
    std::uint32_t max_scripts = 1024;
    std::uint32_t max_globals = 1024;
    std::uint32_t max_datums = 65535;
    std::uint32_t max_source_files = 32;
    std::uint32_t max_references = 256;
};

// The whole scenario tag ("scnr").
Bytes build_scenario_tag(const ScenarioScripts& scripts);

// One 24-byte expression datum.
Bytes scenario_datum(std::uint16_t salt, std::uint16_t opcode, std::uint16_t value_type, std::uint16_t flags,
                     std::uint32_t next, std::uint32_t string_offset, std::uint32_t value, std::uint16_t line,
                     std::uint16_t extra = 0);

}  // namespace brundax::testkit
