#pragma once
// Observing the built-in function calls of compiled scenarios, to derive the
// script corpus from a real installation: every compiled call's opcode,
// name, result type and argument types, and how its literal arguments were
// written in the scenario's stored source.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "brundax/hsc/corpus.hpp"
#include "brundax/hsc/tables.hpp"

namespace brundax::hsc {

struct ObservedParameter {
    std::map<std::string, std::uint32_t> types;
    std::uint32_t quoted = 0;
    std::uint32_t bare = 0;
};

struct ObservedFunction {
    std::string name;
    std::map<std::string, std::uint32_t> returns;
    std::uint64_t min_args = UINT64_MAX;
    std::uint64_t max_args = 0;
    std::vector<ObservedParameter> parameters;  // first 8 positions
    std::uint32_t call_sites = 0;
    std::uint32_t scenarios = 0;
};

struct CorpusObservations {
    std::map<std::uint16_t, ObservedFunction> functions;
    std::map<std::string, QuotedEvidence> quoted_evidence;
    std::vector<std::string> value_types;   // from the first scenario's option lists
    std::vector<std::string> script_types;
    std::uint32_t scenarios = 0;
};

// Adds the calls of one scenario's tables.
void observe_script_calls(const ScriptTables& tables, CorpusObservations& out);

// The observations as the rows file of the corpus generator
// (tools/gen_script_corpus.py --observed).
std::string corpus_observations_json(const CorpusObservations& observations);

}  // namespace brundax::hsc
