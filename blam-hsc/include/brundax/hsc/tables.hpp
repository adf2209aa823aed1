#pragma once
// A scenario's compiled script tables in memory: the script string data, the
// expression datums (one tree per script body and global value) and the
// records that point into them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brundax::hsc {

// The datum handle that refers to nothing.
inline constexpr std::uint32_t kNoDatum = 0xFFFFFFFFu;
// opcode, value_type and flags all hold this in a free datum slot.
inline constexpr std::uint16_t kFreeSlotMark = 0xBABA;

enum class DatumKind : std::uint8_t { Call, Literal, ScriptCall, GlobalReference, ParameterReference, Other };

DatumKind datum_kind_from_flags(std::uint16_t flags) noexcept;
// The flags value of a kind; `Other` keeps the flags given.
std::uint16_t datum_flags_for(DatumKind kind, std::uint16_t other_flags) noexcept;

// One 24-byte expression datum.
struct ScriptDatum {
    std::uint16_t salt = 0;
    std::uint16_t opcode = 0;
    std::uint16_t value_type = 0;
    std::uint16_t flags = 0;
    std::uint32_t next = kNoDatum;
    std::uint32_t string_offset = 0;
    std::uint32_t value = 0;
    std::uint16_t line = 0;
    std::uint16_t extra = 0;
    DatumKind kind = DatumKind::Other;

    bool is_free() const noexcept {
        return opcode == kFreeSlotMark && value_type == kFreeSlotMark && flags == kFreeSlotMark;
    }
    bool operator==(const ScriptDatum&) const = default;
};

ScriptDatum decode_script_datum(const std::uint8_t* bytes24) noexcept;
std::array<std::uint8_t, 24> encode_script_datum(const ScriptDatum& datum) noexcept;

struct ScriptParameter {
    std::string name;
    std::uint16_t value_type = 0;
    bool operator==(const ScriptParameter&) const = default;
};

struct ScriptRecord {
    std::string name;
    std::vector<ScriptParameter> parameters;
    std::uint32_t root = kNoDatum;
    std::uint16_t kind = 0;
    std::uint16_t return_type = 0;
    bool operator==(const ScriptRecord&) const = default;
};

struct GlobalRecord {
    std::string name;
    std::uint32_t init = kNoDatum;
    std::uint16_t value_type = 0;
    bool operator==(const GlobalRecord&) const = default;
};

struct SourceFileRecord {
    std::string name;
    std::string text;  // the source bytes exactly as stored
    std::uint32_t flags = 0;
    bool operator==(const SourceFileRecord&) const = default;
};

// What the writer must reproduce of one block, and where it lies.
struct ScriptBlockShape {
    std::uint64_t data_offset = 0;
    std::uint64_t field_offset = 0;
    std::uint32_t element_size = 0;
    std::uint32_t flags_word = 0;
    std::uint32_t max_count = 0;
    bool operator==(const ScriptBlockShape&) const = default;
};

struct ScriptBlockShapes {
    ScriptBlockShape expressions;
    ScriptBlockShape scripts;
    ScriptBlockShape parameters;
    ScriptBlockShape globals;
    ScriptBlockShape source_files;
    ScriptBlockShape source_file_children;
    ScriptBlockShape string_data;
    bool operator==(const ScriptBlockShapes&) const = default;
};

struct ScriptTables {
    std::string string_data;  // bytes as stored
    std::vector<ScriptDatum> datums;
    std::vector<ScriptRecord> scripts;
    std::vector<GlobalRecord> globals;
    std::vector<SourceFileRecord> source_files;
    std::vector<std::string> references;
    std::vector<std::string> value_type_names;
    std::vector<std::string> script_kind_names;
    ScriptBlockShapes shapes;
};

// The datum a handle names, or nullptr when the handle is none, out of
// range, names a free slot or carries another salt.
const ScriptDatum* script_datum_at(const ScriptTables& tables, std::uint32_t handle) noexcept;
inline bool script_handle_valid(const ScriptTables& tables, std::uint32_t handle) noexcept {
    return script_datum_at(tables, handle) != nullptr;
}

// The children of a call or script call (the name datum first); empty for
// other kinds. A chain that loops ends after datums + 1 entries.
std::vector<std::uint32_t> list_call_datums(const ScriptTables& tables, const ScriptDatum& datum);

// The name of a call or script call: the text of its first child.
std::optional<std::string> read_datum_name(const ScriptTables& tables, const ScriptDatum& datum);

// The NUL-terminated text at an offset of the string data; empty when the
// offset lies past the end or the bytes are not valid UTF-8.
std::string script_string_at(const ScriptTables& tables, std::uint32_t offset);
// The same text, neither copied nor looked at beyond `limit` bytes: nothing
// when it is longer than that.
std::optional<std::string_view> script_text_at(const ScriptTables& tables, std::uint32_t offset,
                                               std::uint64_t limit);

// A source file's text without its trailing NULs, invalid UTF-8 replaced.
std::string source_file_text(const SourceFileRecord& file);

// Whether bytes are valid UTF-8; and the text with each invalid sequence
// replaced by U+FFFD.
bool is_valid_utf8(std::string_view bytes) noexcept;
std::string utf8_with_replacements(std::string_view bytes);

}  // namespace brundax::hsc
