#include "brundax/hsc/render.hpp"

#include "number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace brundax::hsc {

namespace {

// Every render may write this much, however little the tables hold.
constexpr std::uint64_t kRenderByteFloor = 64 * 1024;
// And this many times what the tables hold.
constexpr std::uint64_t kRenderByteMultiple = 4;

// About the bytes the scenario spends on what a render can write: the string
// data, 24 bytes per datum, and the records of scripts, their parameters and
// globals. A compiled tree writes each datum once, as a name or literal of
// the string data (interned, so possibly named by many datums, but realistic
// names are a few dozen bytes) and a few bytes of punctuation and
// indentation; rendered whole it stays well within the multiple. Datums
// that all name one long text, or declarations that all reach one large
// tree, meet the budget near the tag's own size.
std::uint64_t held_bytes(const ScriptTables& t) {
    std::uint64_t n = t.string_data.size() + 24 * std::uint64_t(t.datums.size()) + 40 * std::uint64_t(t.globals.size());
    for (const auto& s : t.scripts) {
        n += 16 + s.name.size();
        for (const auto& p : s.parameters) n += 36 + p.name.size();
    }
    return n;
}

}  // namespace

// The work of one view: a script, an expression, or a scenario's globals and
// listing together. Damaged tables can share argument chains between calls,
// so a tree of bounded depth can still hold an exponential number of paths,
// and datums can all name one long text; the budgets keep such a render
// linear in the datums and near the size of the tables, while a compiled
// tree (every datum reached once) never reaches them. Past a budget the rest
// is the marker.
struct ScriptRenderer::Walk {
    std::uint64_t values_left;      // values rendered
    std::uint64_t bytes_left;       // bytes written
    std::uint64_t line_steps_left;  // datums visited by the line walks
    std::vector<std::uint32_t> seen;  // per datum: the line walk that last visited it
    std::uint32_t generation = 0;
    bool marked = false;  // the marker stands where the budget ran out
    // How many times what is written now stands in the view: a global's
    // declaration that the listing repeats is paid for twice.
    std::uint64_t copies = 1;

    // `declarations`: how many declarations the render covers.
    explicit Walk(const ScriptTables& tables, std::size_t declarations = 1)
        : values_left(2 * std::uint64_t(tables.datums.size()) + 16 * (std::uint64_t(declarations) + 1)),
          bytes_left(kRenderByteFloor + kRenderByteMultiple * held_bytes(tables)),
          line_steps_left((kMaxRenderDepth + 2) * (std::uint64_t(tables.datums.size()) + 1)),
          seen(tables.datums.size(), 0) {}

    bool spent() const { return values_left == 0 || bytes_left == 0; }
    // The longest text that still fits.
    std::uint64_t room() const { return bytes_left / copies; }

    // Writes a text already known to fit, or a few bytes of punctuation.
    void put(std::string& out, std::string_view text) {
        out += text;
        bytes_left -= std::min<std::uint64_t>(bytes_left, copies * text.size());
    }
    void put(std::string& out, char c) { put(out, std::string_view(&c, 1)); }
    void indent(std::string& out, std::size_t tabs) {
        out.append(tabs, '\t');
        bytes_left -= std::min<std::uint64_t>(bytes_left, copies * tabs);
    }
    // Writes a name the tables give (a script's, a global's, a parameter's,
    // a kind's or a type's) when it fits in what is left; otherwise the
    // budget is spent, the marker stands in its place and this is false.
    bool put_name(std::string& out, std::string_view name) {
        if (name.size() > room()) {
            overflow(out);
            return false;
        }
        put(out, name);
        return true;
    }
    // A summary's name as a text of its own: the name when it fits, else the marker.
    std::string name_text(std::string_view name) {
        std::string out;
        if (spent()) out = kTooDeepMarker;
        else put_name(out, name);
        return out;
    }
    // The marker in place of what was left out.
    void mark(std::string& out) {
        out += kTooDeepMarker;
        marked = true;
    }
    // A text of the tables too long for what is left: the budget is spent.
    void overflow(std::string& out) {
        values_left = 0;
        bytes_left = 0;
        mark(out);
    }
};

ScriptRenderer::ScriptRenderer(const ScriptTables& tables, const ScriptCorpus* corpus)
    : tables_(&tables), corpus_(corpus) {
    if (corpus && !corpus->quoted_types.empty()) quoted_types_ = corpus->quoted_types;
    else quoted_types_ = {"string"};
    for (const auto& t : quoted_types_) longest_quoted_type_ = std::max(longest_quoted_type_, t.size());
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

std::string_view ScriptRenderer::type_name(std::uint16_t code) const {
    const auto& names = tables_->value_type_names;
    return code < names.size() ? std::string_view(names[code]) : std::string_view("unknown");
}

std::string_view ScriptRenderer::kind_name(std::uint16_t code) const {
    const auto& names = tables_->script_kind_names;
    return code < names.size() ? std::string_view(names[code]) : std::string_view("unknown");
}

bool ScriptRenderer::quoted_type(std::string_view type) const {
    // A name longer than every quoted type is none of them, and is not copied.
    return type.size() <= longest_quoted_type_ && quoted_types_.count(std::string(type)) > 0;
}

std::optional<std::string> ScriptRenderer::render_expression(std::uint32_t handle, std::uint32_t depth,
                                                             const ArgumentContext& context) const {
    Walk walk(*tables_);
    std::string out;
    if (!emit_value(walk, out, handle, depth, context)) return std::nullopt;
    return out;
}

bool ScriptRenderer::renders_none(const Walk& walk, std::uint32_t handle, std::uint32_t depth) const {
    if (depth > kMaxRenderDepth || walk.spent()) return false;  // the marker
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
    const std::string_view type = type_name(d->value_type);
    return type == "void" || type == "unparsed";
}

bool ScriptRenderer::emit_value(Walk& walk, std::string& out, std::uint32_t handle, std::uint32_t depth,
                                const ArgumentContext& context) const {
    if (renders_none(walk, handle, depth)) {
        --walk.values_left;
        return false;
    }
    emit(walk, out, handle, depth, context);
    return true;
}

void ScriptRenderer::emit(Walk& walk, std::string& out, std::uint32_t handle, std::uint32_t depth,
                          const ArgumentContext& context) const {
    if (depth > kMaxRenderDepth) {
        out += kTooDeepMarker;
        return;
    }
    if (walk.spent()) {
        walk.mark(out);
        return;
    }
    --walk.values_left;
    const ScriptDatum& d = *script_datum_at(*tables_, handle);  // renders_none was false
    switch (d.kind) {
    case DatumKind::GlobalReference:
    case DatumKind::ParameterReference: {
        const auto text = script_text_at(*tables_, d.string_offset, walk.room());
        if (!text) return walk.overflow(out);
        walk.put(out, text->empty() ? std::string_view("none") : *text);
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
    emit_literal(walk, out, d, context);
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
    const auto head = script_text_at(*tables_, name->string_offset, walk.room());
    if (!head) return walk.overflow(out);
    walk.put(out, '(');
    if (head->empty()) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "<opcode 0x%04x>", unsigned(datum.opcode));
        walk.put(out, buf);
    } else {
        walk.put(out, *head);
    }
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
        // Once a budget is spent the rest of the arguments become the marker,
        // unless it already stands where the budget ran out.
        const bool spent = walk.spent();
        if (spent && walk.marked) break;
        if (!spent && renders_none(walk, current, depth + 1)) {
            --walk.values_left;
            continue;
        }
        if (running == 0 || arg->line == 0 || arg->line == running) {
            walk.put(out, ' ');
        } else {
            walk.put(out, '\n');
            walk.indent(out, depth + 1);
            multi_line = true;
        }
        if (spent) {
            walk.mark(out);
            break;
        }
        emit(walk, out, current, depth + 1, ArgumentContext{index, is_call, datum.opcode});
        running = highest_line(walk, current);
    }
    if (multi_line) {
        walk.put(out, '\n');
        walk.indent(out, depth);
    }
    walk.put(out, ')');
}

void ScriptRenderer::emit_literal(Walk& walk, std::string& out, const ScriptDatum& d,
                                  const ArgumentContext& context) const {
    const std::string_view type = type_name(d.value_type);
    if (type == "void" || type == "unparsed") return;
    if (type == "long") return walk.put(out, std::to_string(std::int32_t(d.value)));
    if (type == "short") return walk.put(out, std::to_string(std::int16_t(std::uint16_t(d.value & 0xFFFF))));
    if (type == "boolean") return walk.put(out, (d.value & 0xFF) != 0 ? "true" : "false");
    if (type == "real") {
        float f;
        std::memcpy(&f, &d.value, sizeof f);
        return walk.put(out, format_script_real(f));
    }
    std::optional<bool> decided;
    if (corpus_ && context.function_call) {
        if (const FunctionDef* f = script_function_by_opcode(*corpus_, context.opcode);
            f && context.argument_index < f->parameters.size())
            decided = f->parameters[context.argument_index].quoted;
    }
    const bool quoted = decided.value_or(quoted_type(type));
    const auto text = script_text_at(*tables_, d.string_offset, walk.room());
    if (!text) return walk.overflow(out);
    if (!text->empty()) {
        if (quoted) walk.put(out, '"');
        walk.put(out, *text);
        if (quoted) walk.put(out, '"');
    } else {
        walk.put(out, quoted || d.value != kNoDatum ? "\"\"" : "none");
    }
}

std::string ScriptRenderer::script_with(Walk& walk, const ScriptRecord& s) const {
    std::string out;
    walk.put(out, "(script ");
    // The header's names are measured like every other text; one that does
    // not fit ends the declaration, the marker in its place.
    const bool whole = [&] {
        const std::string_view kind = kind_name(s.kind);
        if (!walk.put_name(out, kind)) return false;
        if (kind == "stub" || kind == "static") {
            walk.put(out, ' ');
            if (!walk.put_name(out, type_name(s.return_type))) return false;
        }
        walk.put(out, ' ');
        if (s.parameters.empty()) return walk.put_name(out, s.name);
        walk.put(out, '(');
        if (!walk.put_name(out, s.name)) return false;
        for (const auto& p : s.parameters) {
            walk.put(out, " (");
            if (!walk.put_name(out, type_name(p.value_type))) return false;
            walk.put(out, ' ');
            if (!walk.put_name(out, p.name)) return false;
            walk.put(out, ')');
        }
        walk.put(out, ')');
        return true;
    }();
    walk.put(out, '\n');
    const ScriptDatum* root = whole ? script_datum_at(*tables_, s.root) : nullptr;
    if (root) {
        const ScriptDatum* name = root->kind == DatumKind::Call ? script_datum_at(*tables_, root->value) : nullptr;
        if (name && script_text_at(*tables_, name->string_offset, 5) == "begin") {
            auto children = list_call_datums(*tables_, *root);
            for (std::size_t i = 1; i < children.size(); ++i) {
                // Past the budget one line holds the marker, unless it
                // already stands where the budget ran out.
                if (walk.spent() && walk.marked) break;
                if (i > 1) walk.put(out, '\n');
                walk.put(out, '\t');
                if (walk.spent()) {
                    walk.mark(out);
                    break;
                }
                emit_value(walk, out, children[i], 1, {});
            }
        } else {
            walk.put(out, '\t');
            if (!emit_value(walk, out, s.root, 1, {})) walk.put(out, "none");
        }
    }
    walk.put(out, "\n)");
    return out;
}

std::string ScriptRenderer::render_script(const ScriptRecord& s) const {
    Walk walk(*tables_);
    return script_with(walk, s);
}

std::string ScriptRenderer::global_with(Walk& walk, const GlobalRecord& g) const {
    std::string out;
    walk.put(out, "(global ");
    if (walk.put_name(out, type_name(g.value_type))) {
        walk.put(out, ' ');
        if (walk.put_name(out, g.name)) {
            walk.put(out, ' ');
            if (!emit_value(walk, out, g.init, 0, {})) walk.put(out, "none");
        }
    }
    walk.put(out, ')');
    return out;
}

std::string ScriptRenderer::render_global(const GlobalRecord& g) const {
    Walk walk(*tables_);
    return global_with(walk, g);
}

std::string ScriptRenderer::listing_with(Walk& walk, const std::vector<std::string>& globals) const {
    // The globals' declarations were paid for twice when they were written.
    std::string out;
    if (!globals.empty()) {
        walk.put(out, "; globals\n\n");
        for (const auto& g : globals) {
            out += g;
            walk.put(out, '\n');
        }
        walk.put(out, '\n');
    }
    if (!tables_->scripts.empty()) {
        walk.put(out, "; scripts\n\n");
        for (const auto& s : tables_->scripts) {
            if (walk.spent()) {
                // The scripts past the budget are left out.
                out += kTooDeepMarker;
                out += "\n\n";
                break;
            }
            out += script_with(walk, s);
            walk.put(out, "\n\n");
        }
    }
    return out;
}

ScriptRenderer::ViewTexts ScriptRenderer::render_view(bool with_listing) const {
    // One budget for the whole view: the trees of a proper table are
    // disjoint, so together they still visit every datum at most once, and
    // the listing repeats the globals' texts rather than rendering them again.
    // The summaries' names come first, then the declarations.
    Walk walk(*tables_, tables_->globals.size() + tables_->scripts.size());
    ViewTexts texts;
    texts.scripts.reserve(tables_->scripts.size());
    for (const auto& s : tables_->scripts) {
        ScriptNames names;
        names.kind = walk.name_text(kind_name(s.kind));
        names.return_type = walk.name_text(type_name(s.return_type));
        names.parameters.reserve(s.parameters.size());
        for (const auto& p : s.parameters) {
            const std::string_view type = type_name(p.value_type);
            std::string text;
            if (walk.spent()) {
                text = kTooDeepMarker;
            } else if (type.size() + 1 + p.name.size() > walk.room()) {
                walk.overflow(text);
            } else {
                walk.put(text, type);
                walk.put(text, ' ');
                walk.put(text, p.name);
            }
            names.parameters.push_back(std::move(text));
        }
        texts.scripts.push_back(std::move(names));
    }
    texts.global_types.reserve(tables_->globals.size());
    for (const auto& g : tables_->globals) texts.global_types.push_back(walk.name_text(type_name(g.value_type)));
    texts.globals.reserve(tables_->globals.size());
    walk.copies = with_listing ? 2 : 1;
    for (const auto& g : tables_->globals) texts.globals.push_back(global_with(walk, g));
    walk.copies = 1;
    if (with_listing) texts.listing = listing_with(walk, texts.globals);
    return texts;
}

std::string ScriptRenderer::render_listing() const { return render_view(true).listing; }

}  // namespace brundax::hsc
