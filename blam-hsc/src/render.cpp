#include "brundax/hsc/render.hpp"

#include "number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace brundax::hsc {

// The work of one top-level render. Damaged tables can share argument
// chains between calls, so a tree of bounded depth can still hold an
// exponential number of paths; the budgets keep such a render linear in the
// number of datums while a proper tree (every datum reached once) never
// reaches them.
struct ScriptRenderer::Walk {
    std::uint64_t values_left;      // values rendered before the rest becomes the depth marker
    std::uint64_t line_steps_left;  // datums visited by the line walks
    std::vector<std::uint32_t> seen;  // per datum: the line walk that last visited it
    std::uint32_t generation = 0;

    // `declarations`: how many declarations the render covers.
    explicit Walk(std::size_t datums, std::size_t declarations = 1)
        : values_left(2 * std::uint64_t(datums) + 16 * (std::uint64_t(declarations) + 1)),
          line_steps_left((kMaxRenderDepth + 2) * (std::uint64_t(datums) + 1)),
          seen(datums, 0) {}
};

ScriptRenderer::ScriptRenderer(const ScriptTables& tables, const ScriptCorpus* corpus)
    : tables_(&tables), corpus_(corpus) {
    if (corpus && !corpus->quoted_types.empty()) quoted_types_ = corpus->quoted_types;
    else quoted_types_ = {"string"};
}

ScriptRenderer new_script_decompiler(const ScriptTables& tables, const ScriptCorpus& corpus) {
    return ScriptRenderer(tables, &corpus);
}

ScriptRenderer new_default_script_decompiler(const ScriptTables& tables) { return ScriptRenderer(tables, nullptr); }

std::string format_script_real(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string s = detail::positional_shortest(value);
    if (s.find_first_of(".eENi") == std::string::npos) s += ".0";
    return s;
}

std::string ScriptRenderer::type_name(std::uint16_t code) const {
    const auto& names = tables_->value_type_names;
    return code < names.size() ? names[code] : "unknown";
}

std::optional<std::string> ScriptRenderer::render_expression(std::uint32_t handle, std::uint32_t depth,
                                                             const ArgumentContext& context) const {
    Walk walk(tables_->datums.size());
    return value(walk, handle, depth, context);
}

bool ScriptRenderer::renders_none(const Walk& walk, std::uint32_t handle, std::uint32_t depth) const {
    if (depth > kMaxRenderDepth || walk.values_left == 0) return false;  // the marker
    const ScriptDatum* d = script_datum_at(*tables_, handle);
    if (!d) return true;
    switch (d->kind) {
    case DatumKind::GlobalReference:
    case DatumKind::ParameterReference:
        return false;
    case DatumKind::Call:
    case DatumKind::ScriptCall:
        return script_datum_at(*tables_, d->value) == nullptr;  // no valid name datum
    case DatumKind::Literal:
    case DatumKind::Other:
        break;
    }
    const std::string type = type_name(d->value_type);
    return type == "void" || type == "unparsed";
}

std::optional<std::string> ScriptRenderer::value(Walk& walk, std::uint32_t handle, std::uint32_t depth,
                                                 const ArgumentContext& context) const {
    if (renders_none(walk, handle, depth)) {
        --walk.values_left;
        return std::nullopt;
    }
    std::string out;
    emit(walk, out, handle, depth, context);
    return out;
}

void ScriptRenderer::emit(Walk& walk, std::string& out, std::uint32_t handle, std::uint32_t depth,
                          const ArgumentContext& context) const {
    if (depth > kMaxRenderDepth || walk.values_left == 0) {
        out += kTooDeepMarker;
        return;
    }
    --walk.values_left;
    const ScriptDatum& d = *script_datum_at(*tables_, handle);  // renders_none was false
    switch (d.kind) {
    case DatumKind::GlobalReference:
    case DatumKind::ParameterReference: {
        std::string text = script_string_at(*tables_, d.string_offset);
        out += text.empty() ? std::string("none") : text;
        return;
    }
    case DatumKind::Call:
    case DatumKind::ScriptCall:
        emit_call(walk, out, d, depth);
        return;
    case DatumKind::Literal:
    case DatumKind::Other:
        break;
    }
    out += literal(d, context).value_or(std::string());
}

std::uint32_t ScriptRenderer::highest_line(Walk& walk, std::uint32_t handle) const {
    // Iterative walk of the argument's subtree, at most 128 levels below it.
    // A datum is taken at most once per walk, and a chain ends at a datum
    // already taken, so a looping or shared chain costs no more than its
    // distinct datums; in a proper tree neither ever happens.
    ++walk.generation;
    if (walk.generation == 0) {
        std::fill(walk.seen.begin(), walk.seen.end(), 0);
        walk.generation = 1;
    }
    auto take = [&](std::uint32_t h) -> const ScriptDatum* {
        const ScriptDatum* d = script_datum_at(*tables_, h);
        if (!d || walk.line_steps_left == 0) return nullptr;
        std::uint32_t& mark = walk.seen[h & 0xFFFF];
        if (mark == walk.generation) return nullptr;
        mark = walk.generation;
        --walk.line_steps_left;
        return d;
    };
    std::uint32_t best = 0;
    std::vector<std::pair<const ScriptDatum*, std::uint32_t>> stack;
    if (const ScriptDatum* d = take(handle)) stack.emplace_back(d, 0);
    while (!stack.empty()) {
        auto [d, level] = stack.back();
        stack.pop_back();
        best = std::max<std::uint32_t>(best, d->line);
        if (level >= kMaxRenderDepth || (d->kind != DatumKind::Call && d->kind != DatumKind::ScriptCall)) continue;
        for (std::uint32_t h = d->value; h != kNoDatum;) {
            const ScriptDatum* child = take(h);
            if (!child) break;
            stack.emplace_back(child, level + 1);
            h = child->next;
        }
    }
    return best;
}

// Writes the call straight into the output, so that nested calls are not
// copied once per level.
void ScriptRenderer::emit_call(Walk& walk, std::string& out, const ScriptDatum& datum, std::uint32_t depth) const {
    const ScriptDatum* name = script_datum_at(*tables_, datum.value);
    std::string head = script_string_at(*tables_, name->string_offset);
    if (head.empty()) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "<opcode 0x%04x>", unsigned(datum.opcode));
        head = buf;
    }
    out += '(';
    out += head;
    bool multi_line = false;
    std::uint32_t running = name->line;
    const bool is_call = datum.kind == DatumKind::Call;
    // The arguments follow the name datum through `next`; like
    // list_call_datums, the chain ends at an invalid handle or after
    // datums + 1 entries in all.
    const std::size_t limit = tables_->datums.size() + 1;
    std::size_t entries = 1;
    std::uint32_t index = 0;
    for (std::uint32_t h = name->next; h != kNoDatum && entries < limit; ++entries, ++index) {
        const std::uint32_t current = h;
        const ScriptDatum* arg = script_datum_at(*tables_, current);
        if (!arg) break;
        h = arg->next;
        // Once the work budget is spent the rest of the arguments become one marker.
        const bool spent = walk.values_left == 0;
        if (!spent && renders_none(walk, current, depth + 1)) {
            --walk.values_left;
            continue;
        }
        if (running == 0 || arg->line == 0 || arg->line == running) {
            out += ' ';
        } else {
            out += '\n';
            out.append(depth + 1, '\t');
            multi_line = true;
        }
        if (spent) {
            out += kTooDeepMarker;
            break;
        }
        emit(walk, out, current, depth + 1, ArgumentContext{index, is_call, datum.opcode});
        running = highest_line(walk, current);
    }
    if (multi_line) {
        out += '\n';
        out.append(depth, '\t');
    }
    out += ')';
}

std::optional<std::string> ScriptRenderer::literal(const ScriptDatum& d, const ArgumentContext& context) const {
    const std::string type = type_name(d.value_type);
    if (type == "void" || type == "unparsed") return std::nullopt;
    if (type == "long") return std::to_string(std::int32_t(d.value));
    if (type == "short") return std::to_string(std::int16_t(std::uint16_t(d.value & 0xFFFF)));
    if (type == "boolean") return std::string((d.value & 0xFF) != 0 ? "true" : "false");
    if (type == "real") {
        float f;
        std::memcpy(&f, &d.value, sizeof f);
        return format_script_real(f);
    }
    std::optional<bool> decided;
    if (corpus_ && context.function_call) {
        if (const FunctionDef* f = script_function_by_opcode(*corpus_, context.opcode);
            f && context.argument_index < f->parameters.size())
            decided = f->parameters[context.argument_index].quoted;
    }
    const bool quoted = decided.value_or(quoted_types_.count(type) > 0);
    std::string text = script_string_at(*tables_, d.string_offset);
    if (!text.empty()) return quoted ? "\"" + text + "\"" : text;
    if (quoted || d.value != kNoDatum) return std::string("\"\"");
    return std::string("none");
}

std::string ScriptRenderer::script_with(Walk& walk, const ScriptRecord& s) const {
    const auto& kinds = tables_->script_kind_names;
    std::string kind = s.kind < kinds.size() ? kinds[s.kind] : "unknown";
    std::string out = "(script " + kind;
    if (kind == "stub" || kind == "static") out += " " + type_name(s.return_type);
    out += ' ';
    if (s.parameters.empty()) {
        out += s.name;
    } else {
        out += "(" + s.name;
        for (const auto& p : s.parameters) out += " (" + type_name(p.value_type) + " " + p.name + ")";
        out += ")";
    }
    std::string body;
    if (const ScriptDatum* root = script_datum_at(*tables_, s.root)) {
        if (root->kind == DatumKind::Call && read_datum_name(*tables_, *root) == "begin") {
            auto children = list_call_datums(*tables_, *root);
            for (std::size_t i = 1; i < children.size(); ++i) {
                if (i > 1) body += '\n';
                body += '\t';
                body += value(walk, children[i], 1, {}).value_or(std::string());
            }
        } else {
            body = "\t" + value(walk, s.root, 1, {}).value_or("none");
        }
    }
    return out + "\n" + body + "\n)";
}

std::string ScriptRenderer::render_script(const ScriptRecord& s) const {
    Walk walk(tables_->datums.size());
    return script_with(walk, s);
}

std::string ScriptRenderer::global_with(Walk& walk, const GlobalRecord& g) const {
    return "(global " + type_name(g.value_type) + " " + g.name + " " + value(walk, g.init, 0, {}).value_or("none") +
           ")";
}

std::string ScriptRenderer::render_global(const GlobalRecord& g) const {
    Walk walk(tables_->datums.size());
    return global_with(walk, g);
}

std::string ScriptRenderer::render_listing() const {
    // One budget for the whole listing: the trees of a proper table are
    // disjoint, so together they still visit every datum at most once.
    Walk walk(tables_->datums.size(), tables_->globals.size() + tables_->scripts.size());
    std::string out;
    if (!tables_->globals.empty()) {
        out += "; globals\n\n";
        for (const auto& g : tables_->globals) out += global_with(walk, g) + "\n";
        out += "\n";
    }
    if (!tables_->scripts.empty()) {
        out += "; scripts\n\n";
        for (const auto& s : tables_->scripts) out += script_with(walk, s) + "\n\n";
    }
    return out;
}

}  // namespace brundax::hsc
