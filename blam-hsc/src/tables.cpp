/*
 * Converts script datums between their 24-byte little-endian form and ScriptDatum, and follows the
 * references inside a set of script tables. Datums name one another by handle and their text by
 * offset into one shared string block, so the walks and name lookups rest on script_datum_at and
 * script_text_at. A reference that leads nowhere ends the walk or gives an empty result.
 */
#include "brundax/hsc/tables.hpp"

#include <cstring>

#include "brundax/utf8.hpp"

namespace brundax::hsc {

namespace {

std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

}  // namespace

bool is_valid_utf8(std::string_view s) noexcept { return utf8::is_valid(s); }

std::string utf8_with_replacements(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t p = 0; p < s.size();) p += utf8::append_lossy_one(out, s.substr(p));
    return out;
}

DatumKind datum_kind_from_flags(std::uint16_t flags) noexcept {
    switch (flags) {
    case 8: return DatumKind::Call;
    case 9: return DatumKind::Literal;
    case 10: return DatumKind::ScriptCall;
    case 13: return DatumKind::GlobalReference;
    case 29: return DatumKind::ParameterReference;
    default: return DatumKind::Other;
    }
}

// Inverse of datum_kind_from_flags for the named kinds. For Other the caller's flags pass through,
// so an unlisted value such as 12 survives decoding and encoding.
std::uint16_t datum_flags_for(DatumKind kind, std::uint16_t other_flags) noexcept {
    switch (kind) {
    case DatumKind::Call: return 8;
    case DatumKind::Literal: return 9;
    case DatumKind::ScriptCall: return 10;
    case DatumKind::GlobalReference: return 13;
    case DatumKind::ParameterReference: return 29;
    case DatumKind::Other: break;
    }
    return other_flags;
}

ScriptDatum decode_script_datum(const std::uint8_t* b) noexcept {
    ScriptDatum d;
    d.salt = u16(b);
    d.opcode = u16(b + 2);
    d.value_type = u16(b + 4);
    d.flags = u16(b + 6);
    d.next = u32(b + 8);
    d.string_offset = u32(b + 12);
    d.value = u32(b + 16);
    d.line = u16(b + 20);
    d.extra = u16(b + 22);
    d.kind = datum_kind_from_flags(d.flags);
    return d;
}

std::array<std::uint8_t, 24> encode_script_datum(const ScriptDatum& d) noexcept {
    std::array<std::uint8_t, 24> b{};
    put16(b.data(), d.salt);
    put16(b.data() + 2, d.opcode);
    put16(b.data() + 4, d.value_type);
    // The kind wins over the stored flags: a Literal is written with 9 whatever d.flags holds.
    put16(b.data() + 6, datum_flags_for(d.kind, d.flags));
    put32(b.data() + 8, d.next);
    put32(b.data() + 12, d.string_offset);
    put32(b.data() + 16, d.value);
    put16(b.data() + 20, d.line);
    put16(b.data() + 22, d.extra);
    return b;
}

// The low 16 bits of a handle are the slot index and the high 16 its salt: 0xE3730000 is index 0
// with salt 58227. A salt that differs from the slot's gives null, as a free or out-of-range slot
// does.
const ScriptDatum* script_datum_at(const ScriptTables& tables, std::uint32_t handle) noexcept {
    if (handle == kNoDatum) return nullptr;
    std::uint32_t index = handle & 0xFFFF;
    if (index >= tables.datums.size()) return nullptr;
    const ScriptDatum& d = tables.datums[index];
    if (d.is_free() || d.salt != (handle >> 16)) return nullptr;
    return &d;
}

std::vector<std::uint32_t> list_call_datums(const ScriptTables& tables, const ScriptDatum& datum) {
    std::vector<std::uint32_t> out;
    if (datum.kind != DatumKind::Call && datum.kind != DatumKind::ScriptCall) return out;
    // A chain without repeats cannot be longer than the table, so this bound stops a walk whose
    // next links form a loop.
    const std::size_t limit = tables.datums.size() + 1;
    std::uint32_t h = datum.value;
    while (h != kNoDatum && out.size() < limit) {
        const ScriptDatum* d = script_datum_at(tables, h);
        if (!d) break;
        out.push_back(h);
        h = d->next;
    }
    return out;
}

std::optional<std::string_view> script_text_at(const ScriptTables& tables, std::uint32_t offset,
                                               std::uint64_t limit) {
    const std::string& s = tables.string_data;
    if (offset > s.size()) return std::string_view();
    std::string_view window = std::string_view(s).substr(offset);
    // Keeps one byte beyond the limit so that overlong text can be told from text that just fits.
    // With limit 3, "begin" is cut to "begi", whose 4 bytes exceed 3, while "abc" followed by its
    // NUL passes.
    if (limit < window.size()) window = window.substr(0, std::size_t(limit) + 1);
    const std::string_view text = window.substr(0, window.find('\0'));
    if (text.size() > limit) return std::nullopt;
    // Invalid UTF-8 reads as empty text; nullopt is kept for text over the limit.
    return is_valid_utf8(text) ? text : std::string_view();
}

std::optional<std::string> read_datum_name(const ScriptTables& tables, const ScriptDatum& datum) {
    if (datum.kind != DatumKind::Call && datum.kind != DatumKind::ScriptCall) return std::nullopt;
    const ScriptDatum* first = script_datum_at(tables, datum.value);
    if (!first) return std::nullopt;
    // The name is the text of the first datum in the call's chain. With the largest possible limit
    // no text is too long, so the optional holds a value and can be dereferenced.
    const std::string_view text = *script_text_at(tables, first->string_offset, UINT64_MAX);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::string script_string_at(const ScriptTables& tables, std::uint32_t offset) {
    return std::string(*script_text_at(tables, offset, UINT64_MAX));
}

std::string source_file_text(const SourceFileRecord& file) {
    std::string_view t = file.text;
    while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
    return utf8_with_replacements(t);
}

}  // namespace brundax::hsc
