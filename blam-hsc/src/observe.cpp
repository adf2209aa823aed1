/*
 * Gathers how scripts call each function and writes the totals as JSON. observe_script_calls adds
 * one scenario's tables to a CorpusObservations that the caller keeps, so it can run over many
 * scenarios before corpus_observations_json prints the sums. The stored source text serves only to
 * tell whether a literal argument was written in quotes.
 */
#include "brundax/hsc/observe.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace brundax::hsc {

namespace {

// The stored source split into lines, per file, to tell quoted literals
// from bare ones: a literal counts as quoted when its line holds its text
// in double quotes, bare when it holds the text without them.
struct SourceLines {
    std::vector<std::vector<std::string>> files;

    // The files are split once per scenario, so each literal later costs a search of single lines
    // and not of whole files.
    explicit SourceLines(const ScriptTables& t) {
        for (const auto& f : t.source_files) {
            std::vector<std::string> lines;
            std::istringstream in(source_file_text(f));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            files.push_back(std::move(lines));
        }
    }

    // 1 quoted, 0 bare, -1 not found.
    int written(std::uint16_t line, const std::string& text) const {
        if (line == 0 || text.empty()) return -1;
        bool bare = false;
        for (const auto& f : files) {
            if (line > f.size()) continue;
            const std::string& l = f[line - 1];
            if (l.find("\"" + text + "\"") != std::string::npos) return 1;
            if (l.find(text) != std::string::npos) bare = true;
        }
        return bare ? 0 : -1;
    }
};

std::string name_of(const std::vector<std::string>& names, std::uint16_t code) {
    return code < names.size() ? names[code] : "unknown";
}

}  // namespace

void observe_script_calls(const ScriptTables& t, CorpusObservations& out) {
    // The names come from the first scenario that has them; later ones leave them as they are.
    if (out.value_types.empty()) out.value_types = t.value_type_names;
    if (out.script_types.empty()) out.script_types = t.script_kind_names;
    ++out.scenarios;
    SourceLines sources(t);
    // Opcodes already met in this scenario, so that `f.scenarios` grows once however many calls
    // there are.
    std::set<std::uint16_t> seen_here;
    for (const ScriptDatum& d : t.datums) {
        if (d.is_free() || d.kind != DatumKind::Call) continue;
        auto name = read_datum_name(t, d);
        if (!name) continue;
        auto children = list_call_datums(t, d);
        ObservedFunction& f = out.functions[d.opcode];
        if (f.name.empty()) f.name = *name;
        ++f.call_sites;
        ++f.returns[name_of(t.value_type_names, d.value_type)];
        // Child 0 is not an argument: four children mean three arguments, and the loop below
        // starts at 1.
        const std::uint64_t args = children.empty() ? 0 : children.size() - 1;
        f.min_args = std::min(f.min_args, args);
        f.max_args = std::max(f.max_args, args);
        if (seen_here.insert(d.opcode).second) ++f.scenarios;
        // Details are kept for the first eight arguments only, while max_args counts them all.
        for (std::size_t i = 1; i < children.size() && i <= 8; ++i) {
            const ScriptDatum* a = script_datum_at(t, children[i]);
            if (!a) continue;
            // Child i describes parameter i - 1, so the list must hold at least i entries.
            if (f.parameters.size() < i) f.parameters.resize(i);
            ObservedParameter& p = f.parameters[i - 1];
            const std::string type = name_of(t.value_type_names, a->value_type);
            ++p.types[type];
            if (a->kind != DatumKind::Literal) continue;
            int how = sources.written(a->line, script_string_at(t, a->string_offset));
            if (how < 0) continue;
            (how ? p.quoted : p.bare) += 1;
            auto& e = out.quoted_evidence[type];
            (how ? e.quoted : e.bare) += 1;
        }
    }
}

std::string corpus_observations_json(const CorpusObservations& o) {
    nlohmann::ordered_json doc;
    doc["scenarios"] = o.scenarios;
    doc["value_types"] = o.value_types;
    doc["script_types"] = o.script_types;
    nlohmann::ordered_json evidence = nlohmann::ordered_json::object();
    for (const auto& [type, e] : o.quoted_evidence) evidence[type] = {{"quoted", e.quoted}, {"bare", e.bare}};
    doc["quoted_evidence"] = evidence;
    nlohmann::ordered_json functions = nlohmann::ordered_json::object();
    for (const auto& [op, f] : o.functions) {
        nlohmann::ordered_json row;
        row["name"] = f.name;
        row["returns"] = f.returns;
        // Without a call site min_args was never lowered from its start value, so 0 is written
        // instead.
        row["min_args"] = f.call_sites ? f.min_args : 0;
        row["max_args"] = f.max_args;
        nlohmann::ordered_json params = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < f.parameters.size(); ++i) {
            const auto& p = f.parameters[i];
            nlohmann::ordered_json param;
            param["types"] = p.types;
            // An argument is always present when even the shortest call reaches it: with min_args
            // 2, indices 0 and 1 are.
            param["always_present"] = i < (f.call_sites ? f.min_args : 0);
            if (p.quoted + p.bare > 0) param["quoting"] = {{"quoted", p.quoted}, {"bare", p.bare}};
            params.push_back(param);
        }
        row["parameters"] = params;
        row["call_sites"] = f.call_sites;
        row["scenarios"] = f.scenarios;
        functions[std::to_string(op)] = row;
    }
    doc["functions"] = functions;
    return doc.dump(2) + "\n";
}

}  // namespace brundax::hsc
