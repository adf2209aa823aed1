// Compiling arbitrary source: never a crash, and the tables of an error-free
// compilation hold only handles that name their datums.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "brundax/hsc/compile.hpp"

using namespace brundax::hsc;

namespace {

// Aborts so that the fuzzer records the input as a crash; unlike assert, it also works with NDEBUG
// defined.
void check(bool ok) {
    if (!ok) std::abort();
}

// kNoDatum passes as an absent link; any other handle must resolve.
bool names_a_datum(const ScriptTables& t, std::uint32_t handle) {
    return handle == kNoDatum || script_datum_at(t, handle) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ScriptCorpus* corpus = script_corpus();
    if (!corpus) return 0;
    const std::vector<ScriptSource> sources = {{"fuzz", std::string(reinterpret_cast<const char*>(data), size)}};
    CompileResult r = compile_script_sources(new_script_compiler(*corpus), sources);
    const ScriptTables& t = r.tables;
    // The emptiness test comes first because the other two read bytes. With a final NUL, every
    // offset below the size starts a terminated string.
    check(!t.string_data.empty() && t.string_data[0] == '\0' && t.string_data.back() == '\0');
    check(t.datums.size() <= kMaxScriptDatums);
    for (std::size_t i = 0; i < t.datums.size(); ++i) {
        const ScriptDatum& d = t.datums[i];
        check(d.salt == script_datum_salt(std::uint32_t(i)));
        check(d.string_offset < t.string_data.size());
        check(names_a_datum(t, d.next));
        // Only for these two kinds is value checked as a handle.
        if (d.kind == DatumKind::Call || d.kind == DatumKind::ScriptCall) check(names_a_datum(t, d.value));
    }
    // Roots and initial values must name real datums once compilation succeeds, so kNoDatum gets
    // no exception here.
    if (script_diagnostics_ok(r)) {
        for (const auto& s : t.scripts) check(script_datum_at(t, s.root) != nullptr);
        for (const auto& g : t.globals) check(script_datum_at(t, g.init) != nullptr);
    }
    return 0;
}
