/*
 * Turns a set of script sources into script tables and a list of diagnostics. `compile` reads each
 * source into forms and then declarations, and gathers those of all files into one list.
 * `compile_declarations` goes over that list twice: first to give scripts and globals their record
 * indexes and names, then to fill in values and bodies through `compile_expression`, which appends
 * datums and strings to the same `tables_`. Problems are reported and compiling goes on, so the
 * result must be judged by its diagnostics.
 */
#include "brundax/hsc/compile.hpp"

#include "compile_text.hpp"

#include <set>

#include "brundax/utf8.hpp"

// The declaration passes of the compiler: reading the sources, collecting
// scripts and globals, then compiling every global's value and script body.
// Expressions themselves are compiled in compile_expression.cpp.

namespace brundax::hsc {

namespace {

using detail::backticked;
using detail::datum_line;

constexpr const char* kTooManyNodes =
    "more than 1,048,576 words, numbers, strings and lists in all, far more than the 65,536 expressions a "
    "scenario holds; the rest is not read";

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits still to come are a multiple of three: for 1234567 at i =
        // 1 (six left) and i = 4 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The file's name as it heads each of its problems: no more of it than a
// file system allows a name.
std::string file_head(const std::string& file) {
    constexpr std::size_t kShownName = 255;
    const std::size_t cut = utf8::cut_point(file, kShownName);
    return file.substr(0, cut) + (cut < file.size() ? "\xE2\x80\xA6: " : ": ");
}

// The index of the first entry equal to `name`. The search stops after index 65,535, because these
// codes are stored in 16 bits and a later index would wrap to a wrong one.
std::optional<std::uint16_t> position_in(const std::vector<std::string>& list, std::string_view name) {
    for (std::size_t i = 0; i < list.size() && i <= 0xFFFF; ++i)
        if (list[i] == name) return std::uint16_t(i);
    return std::nullopt;
}

}  // namespace

// The loop reads `parameters_` because the argument has already been moved from. `try_emplace`
// keeps the earlier index, so with parameters a, b, a the name a means position 0.
ParameterScope::ParameterScope(std::vector<ScopedParameter> parameters) : parameters_(std::move(parameters)) {
    first_.reserve(parameters_.size());
    for (std::uint32_t i = 0; i < parameters_.size(); ++i) first_.try_emplace(parameters_[i].name, i);
}

const ScopedParameter* ParameterScope::find(std::string_view name) const {
    if (first_.empty()) return nullptr;
    const auto it = first_.find(name);
    return it == first_.end() ? nullptr : &parameters_[it->second];
}

// The corpus must outlive the compiler, since `corpus_` and the definition pointer in each
// function entry point into it. String data starts with a single NUL, so offset 0 reads as the
// empty text, which `intern` relies on.
ScriptCompiler::ScriptCompiler(const ScriptCorpus& corpus) : corpus_(&corpus) {
    tables_.value_type_names = corpus.value_types;
    tables_.script_kind_names = corpus.script_types;
    tables_.string_data.assign(1, '\0');
    // Functions by name; the corpus is ordered by opcode, so the first
    // entry of a name keeps the lowest opcode.
    functions_.reserve(corpus.functions.size());
    for (const auto& [opcode, def] : corpus.functions) functions_.try_emplace(def.name, FunctionInfo{opcode, &def, {}});
}

ScriptCompiler new_script_compiler(const ScriptCorpus& corpus) { return ScriptCompiler(corpus); }

std::optional<std::uint16_t> ScriptCompiler::value_type_code(std::string_view name) const {
    return position_in(tables_.value_type_names, name);
}

// An unknown name is reported and coded as 0, a filler that lets the caller finish its record so
// that later problems still come out.
std::uint16_t ScriptCompiler::resolve_value_type(std::string_view name, std::uint32_t line) {
    if (auto code = value_type_code(name)) return *code;
    error([&] { return backticked(name, "` is not a value type"); }, line);
    return 0;
}

// Appends a datum and returns its handle, salt in the high half and index in the low half: index 3
// with salt 0x1234 gives 0x12340003. The append can move the whole array, so callers keep handles
// and go through `datum` again instead of holding references. When the table is full it returns
// kNoDatum, and only the first such call reports it.
std::uint32_t ScriptCompiler::alloc_datum(ScriptDatum d) {
    const std::size_t n = tables_.datums.size();
    if (n >= kMaxScriptDatums) {
        if (!limit_reported_) {
            limit_reported_ = true;
            error("more than 65,535 expressions; a datum handle cannot address them", d.line);
        }
        return kNoDatum;
    }
    d.salt = script_datum_salt(std::uint32_t(n));
    d.flags = datum_flags_for(d.kind, d.flags);
    tables_.datums.push_back(d);
    return (std::uint32_t(d.salt) << 16) | std::uint32_t(n);
}

// Stores each distinct text once, NUL-terminated, and returns its offset. On a new compiler
// "begin" lands at 1 and takes six bytes, so the next new text lands at 7.
std::uint32_t ScriptCompiler::intern(std::string_view text) {
    if (text.empty()) return 0;
    auto it = interned_.find(text);
    if (it != interned_.end()) return it->second;
    const auto offset = std::uint32_t(tables_.string_data.size());
    tables_.string_data.append(text);
    tables_.string_data.push_back('\0');
    interned_.emplace(text, offset);
    return offset;
}

void ScriptCompiler::left_out(bool warning, std::uint64_t count, std::uint32_t line) {
    Tally& tally = tallies_[warning ? 1 : 0];
    if (count == 0) return;
    if (tally.left_out == 0) tally.first_left_out_line = line;
    tally.left_out += count;
}

// Serves the results of both the form reader and the declaration parser, which share the three
// error fields used here. Errors they counted but did not keep go into the same tally, so the
// total stays right.
template <class Reading>
void ScriptCompiler::take_errors(const std::string& file, const Reading& reading) {
    const std::string head = file_head(file);
    for (const auto& e : reading.errors) error([&] { return head + e.message; }, e.line);
    left_out(false, reading.errors_left_out, reading.first_left_out_line);
}

void ScriptCompiler::link(std::uint32_t after, std::uint32_t handle) { datum(after).next = handle; }

CompileResult ScriptCompiler::compile(std::span<const ScriptSource> sources) && {
    std::set<std::string, std::less<>> value_types(tables_.value_type_names.begin(), tables_.value_type_names.end());
    std::set<std::string, std::less<>> kinds(tables_.script_kind_names.begin(), tables_.script_kind_names.end());

    std::vector<ScriptDeclaration> declarations;
    // One node budget covers all sources together: what the first file uses is gone for the
    // second.
    std::uint64_t nodes_left = kMaxScriptNodes;
    for (const ScriptSource& source : sources) {
        ScriptForms forms = read_script_forms(source.text, nodes_left);
        nodes_left -= forms.nodes;
        take_errors(source.name, forms);
        const std::uint32_t stopped = forms.node_limit_line;
        ScriptDeclarations parsed = parse_script_declarations(std::move(forms.forms), value_types, kinds);
        take_errors(source.name, parsed);
        for (auto& d : parsed.declarations) declarations.push_back(std::move(d));
        // What was read before the limit is still compiled; the sources after this one are
        // skipped.
        if (stopped != 0) {
            error([&] { return file_head(source.name) + kTooManyNodes; }, stopped);
            break;
        }
    }
    compile_declarations(declarations);
    // Runs after everything else has reported, and pushes straight into `diagnostics_`, so the
    // summaries are not counted themselves. With 1,234 errors left out, `error_count` is the kept
    // ones plus 1,234.
    for (const bool warning : {false, true}) {
        const Tally& tally = tallies_[warning ? 1 : 0];
        if (tally.left_out == 0) continue;
        const std::string more = grouped(tally.left_out) + (warning ? " more warnings" : " more errors");
        diagnostics_.push_back({"\xE2\x80\xA6 and " + more, tally.first_left_out_line, warning});
    }

    CompileResult result;
    result.tables = std::move(tables_);
    result.diagnostics = std::move(diagnostics_);
    result.error_count = tallies_[0].kept + tallies_[0].left_out;
    return result;
}

void ScriptCompiler::compile_declarations(const std::vector<ScriptDeclaration>& declarations) {
    // Collection pass: every record and name, so that any body may refer
    // to any script or global of any file.
    constexpr std::uint32_t kLeftOut = 0xFFFFFFFF;
    // Runs parallel to `declarations` and ties each one to its record in the second pass; kLeftOut
    // marks one that got none.
    std::vector<std::uint32_t> record(declarations.size(), kLeftOut);
    for (std::size_t i = 0; i < declarations.size(); ++i) {
        if (const auto* g = std::get_if<ParsedGlobal>(&declarations[i])) {
            // A repeated global is an error but still gets a record, and its name then refers to
            // the later one.
            if (globals_by_name_.count(g->name))
                error([&] { return backticked(g->name, "` is declared more than once"); }, g->line);
            const std::uint16_t type = resolve_value_type(g->type, g->line);
            record[i] = std::uint32_t(tables_.globals.size());
            tables_.globals.push_back({g->name, kNoDatum, type});
            globals_by_name_[g->name] = record[i];
            continue;
        }
        const auto& s = std::get<ParsedScript>(declarations[i]);
        const auto kind = position_in(tables_.script_kind_names, s.kind);
        if (!kind) {
            error([&] { return backticked(s.kind, "` is not a script kind"); }, s.line);
            continue;
        }
        ScriptRecord r;
        r.name = s.name;
        r.kind = *kind;
        r.return_type = resolve_value_type(s.return_type, s.line);
        r.parameters.reserve(s.parameters.size());
        for (const auto& p : s.parameters) r.parameters.push_back({p.name, resolve_value_type(p.type, s.line)});
        record[i] = std::uint32_t(tables_.scripts.size());
        // Scripts may share a name. `first` holds the earliest and `by_arity` the earliest for
        // each parameter count: with f of no parameters at record 0 and f of two at record 1, a
        // call with two arguments picks 1 and a call with one picks 0. This must come before `r`
        // is moved away below.
        auto [named, added] = scripts_by_name_.try_emplace(s.name);
        if (added) named->second.first = record[i];
        named->second.by_arity.try_emplace(r.parameters.size(), record[i]);
        tables_.scripts.push_back(std::move(r));
    }

    // Compilation pass, in the same order.
    const auto begin = functions_.find("begin");
    const std::uint16_t function_name_type = code_or("function_name", 2);
    for (std::size_t i = 0; i < declarations.size(); ++i) {
        if (record[i] == kLeftOut) continue;
        if (const auto* g = std::get_if<ParsedGlobal>(&declarations[i])) {
            if (!g->value) {
                error("a global needs a starting value", g->line);
                continue;
            }
            const std::uint16_t expected[] = {tables_.globals[record[i]].value_type};
            tables_.globals[record[i]].init = compile_expression(*g->value, expected, {}, 0);
            continue;
        }
        const auto& s = std::get<ParsedScript>(declarations[i]);
        if (begin == functions_.end()) {
            error("the function table has no `begin`", s.line);
            continue;
        }
        // The scope refers to the record's parameters, which stay put while
        // the body compiles (no record is added in this pass).
        const ScriptRecord& r = tables_.scripts[record[i]];
        std::vector<ScopedParameter> parameters;
        parameters.reserve(r.parameters.size());
        for (const auto& p : r.parameters) parameters.push_back({p.name, p.value_type});
        const ParameterScope scope(std::move(parameters));

        const std::uint32_t line = s.body.empty() ? s.line : s.body.front().line;
        // The body becomes one `begin` call: its `value` holds the name datum, and the expressions
        // follow along `next`. The record's root is set last, so it stays kNoDatum when there is
        // no room for the call or its name.
        ScriptDatum call;
        call.kind = DatumKind::Call;
        call.opcode = begin->second.opcode;
        call.value_type = r.return_type;
        call.line = datum_line(line);
        const std::uint32_t root = alloc_datum(call);
        if (root == kNoDatum) continue;
        ScriptDatum name;
        name.kind = DatumKind::Literal;
        name.opcode = begin->second.opcode;
        name.value_type = function_name_type;
        name.string_offset = intern("begin");
        name.line = datum_line(line);
        const std::uint32_t name_handle = alloc_datum(name);
        if (name_handle == kNoDatum) continue;
        datum(root).value = name_handle;
        std::uint32_t last = name_handle;
        for (const ScriptNode& e : s.body) {
            const std::uint32_t h = compile_expression(e, {}, scope, 1);
            // A failed expression is skipped without moving `last`, so the chain joins its
            // neighbours.
            if (h == kNoDatum) continue;
            link(last, h);
            last = h;
        }
        tables_.scripts[record[i]].root = root;
    }
}

CompileResult compile_script_sources(ScriptCompiler compiler, std::span<const ScriptSource> sources) {
    return std::move(compiler).compile(sources);
}

bool script_diagnostics_ok(std::span<const ScriptDiagnostic> diagnostics) {
    for (const auto& d : diagnostics)
        if (!d.warning) return false;
    return true;
}

bool script_diagnostics_ok(const CompileResult& result) { return script_diagnostics_ok(result.diagnostics); }

}  // namespace brundax::hsc
