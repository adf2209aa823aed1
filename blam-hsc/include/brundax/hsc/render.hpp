#pragma once
// Renders compiled script tables back into source text: one script, one
// global, a listing of all of them, or everything one view of a scenario
// shows. Rendering never fails. Each of these renders draws on one budget of
// values and bytes, in proportion to what the tables hold, and every text it
// writes counts against it, the names the tables and their layout give
// included (each measured before it is copied); past it the rest becomes the
// marker below.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brundax/hsc/corpus.hpp"
#include "brundax/hsc/tables.hpp"

namespace brundax::hsc {

// Where a rendered value stands.
struct ArgumentContext {
    std::uint32_t argument_index = 0;  // among the call's arguments, from 0
    bool function_call = false;        // the enclosing datum is a `call`
    std::uint16_t opcode = 0;          // that call's opcode
};

// Deeper values, and what lies past a render's budget, render as this comment.
inline constexpr const char* kTooDeepMarker = "; <nesting too deep to render>";
inline constexpr std::uint32_t kMaxRenderDepth = 128;

class ScriptRenderer {
public:
    // Refers to `tables` and `corpus`, which must outlive the renderer.
    ScriptRenderer(const ScriptTables& tables, const ScriptCorpus* corpus);

    const ScriptTables& tables() const { return *tables_; }
    const std::set<std::string>& quoted_types() const { return quoted_types_; }

    std::optional<std::string> render_expression(std::uint32_t handle, std::uint32_t depth,
                                                 const ArgumentContext& context) const;
    std::string render_script(const ScriptRecord& script) const;
    std::string render_global(const GlobalRecord& global) const;
    std::string render_listing() const;

    // The names a script's summary shows: its kind, its return type, and
    // each parameter as its type, a blank and its name.
    struct ScriptNames {
        std::string kind;
        std::string return_type;
        std::vector<std::string> parameters;
    };
    // What one view of the scenario shows, drawn from one budget in this
    // order: the names of every script's and global's summary, every
    // global's declaration, in table order, and with `with_listing` the
    // listing, which repeats those declarations as they are here. A name
    // past the budget is the marker.
    struct ViewTexts {
        std::vector<std::string> globals;       // declarations
        std::vector<ScriptNames> scripts;
        std::vector<std::string> global_types;  // each global's value type
        std::string listing;                    // empty without `with_listing`
    };
    ViewTexts render_view(bool with_listing) const;

private:
    struct Walk;
    std::string global_with(Walk& walk, const GlobalRecord& global) const;
    std::string script_with(Walk& walk, const ScriptRecord& script) const;
    std::string listing_with(Walk& walk, const std::vector<std::string>& globals) const;
    // Writes the value, or nothing and false when it renders as none.
    bool emit_value(Walk& walk, std::string& out, std::uint32_t handle, std::uint32_t depth,
                    const ArgumentContext& context) const;
    bool renders_none(const Walk& walk, std::uint32_t handle, std::uint32_t depth) const;
    void emit(Walk& walk, std::string& out, std::uint32_t handle, std::uint32_t depth,
              const ArgumentContext& context) const;
    void emit_call(Walk& walk, std::string& out, const ScriptDatum& datum, std::uint32_t depth) const;
    void emit_literal(Walk& walk, std::string& out, const ScriptDatum& datum, const ArgumentContext& context) const;
    std::uint32_t highest_line(Walk& walk, std::uint32_t handle) const;
    std::string_view type_name(std::uint16_t code) const;
    std::string_view kind_name(std::uint16_t code) const;
    bool quoted_type(std::string_view type) const;

    const ScriptTables* tables_;
    const ScriptCorpus* corpus_;
    std::set<std::string> quoted_types_;
    std::size_t longest_quoted_type_ = 0;
};

// With a corpus: its quoted types (or {"string"} when it lists none).
ScriptRenderer new_script_decompiler(const ScriptTables& tables, const ScriptCorpus& corpus);
// Without a corpus: quoted types {"string"}.
ScriptRenderer new_default_script_decompiler(const ScriptTables& tables);

inline std::optional<std::string> render_script_expression(const ScriptRenderer& r, std::uint32_t handle,
                                                           std::uint32_t depth, const ArgumentContext& context) {
    return r.render_expression(handle, depth, context);
}
inline std::string render_script_declaration(const ScriptRenderer& r, const ScriptRecord& s) {
    return r.render_script(s);
}
inline std::string render_global_declaration(const ScriptRenderer& r, const GlobalRecord& g) {
    return r.render_global(g);
}
inline std::string render_script_listing(const ScriptRenderer& r) { return r.render_listing(); }
inline ScriptRenderer::ViewTexts render_script_view(const ScriptRenderer& r, bool with_listing) {
    return r.render_view(with_listing);
}

// A 32-bit float as the shortest positional decimal that reads back as the
// same value, with ".0" added to whole numbers ("1.0", "-0.0", "NaN", "inf").
std::string format_script_real(float value);

}  // namespace brundax::hsc
