// The script table reader and the renderer on arbitrary datums, strings and
// records; and the whole tag path on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "blam_tag/tag.hpp"
#include "brundax/hsc/read.hpp"
#include "brundax/hsc/render.hpp"

using namespace brundax;
using namespace brundax::hsc;

namespace {

// Input: [string length / 4][string data][records: 8 x (u32 root)][datums: 24 bytes each].
void tables_from_parts(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    // The length byte counts units of four, and the clamp on the next lines keeps the strings
    // inside the input: with a first byte of 3 and 10 bytes in all, 12 becomes 9 and nothing is
    // left for roots or datums.
    std::size_t strings = std::size_t(data[0]) * 4;
    std::size_t p = 1;
    strings = std::min(strings, size - p);
    tag::ByteView whole(data, size);
    tag::DataNode string_node;
    string_node.kind = tag::DataNodeKind::Data;
    string_node.section.body = whole.subspan(p, strings);
    p += strings;

    // A tail shorter than four bytes is consumed but makes no record: 7 bytes left give one script
    // and one global, and p still moves on by 7.
    std::size_t records = std::min<std::size_t>(32, size - p);
    tag::DataNode scripts;
    scripts.kind = tag::DataNodeKind::Block;
    scripts.block.element_size = 12;
    std::vector<std::uint8_t> script_bytes;
    tag::DataNode globals;
    globals.kind = tag::DataNodeKind::Block;
    globals.block.element_size = 40;
    std::vector<std::uint8_t> global_bytes;
    for (std::size_t i = 0; i + 4 <= records; i += 4) {
        // i runs 0, 4, ... 28, so byte 4 takes the values 0, 4, 1, 5, 2, 6, 3, 0 and byte 6 varies
        // on its own cycle. The script and the global of one pass share the same root.
        std::uint8_t script[12] = {0, 0, 0, 0, std::uint8_t(i % 7), 0, std::uint8_t(i % 11), 0,
                                   data[p + i], data[p + i + 1], data[p + i + 2], data[p + i + 3]};
        script_bytes.insert(script_bytes.end(), script, script + 12);
        std::uint8_t global[40] = {'g', std::uint8_t('0' + i)};
        global[32] = std::uint8_t(i);
        for (int k = 0; k < 4; ++k) global[36 + k] = data[p + i + std::size_t(k)];
        global_bytes.insert(global_bytes.end(), global, global + 40);
    }
    p += records;
    scripts.block.count = std::uint32_t(script_bytes.size() / 12);
    // The block only views these bytes, so the vector must be full before this point and must not
    // grow until reading is done.
    scripts.block.element_bytes = script_bytes;
    globals.block.count = std::uint32_t(global_bytes.size() / 40);
    globals.block.element_bytes = global_bytes;

    tag::DataNode datums;
    datums.kind = tag::DataNodeKind::Block;
    datums.block.element_size = 24;
    // Rounds down, so count times element size never exceeds the bytes left: 50 bytes give 2
    // datums and the last 2 bytes go unused.
    datums.block.count = std::uint32_t((size - p) / 24);
    datums.block.element_bytes = whole.subspan(p, std::size_t(datums.block.count) * 24);

    ScriptLayoutFacts facts;
    // The facts hold bare pointers to the local nodes, which therefore have to stay alive through
    // the read below.
    facts.sections["script string data"] = &string_node;
    facts.sections["scripts"] = &scripts;
    facts.sections["globals"] = &globals;
    facts.sections["hs syntax datums"] = &datums;
    if (const ScriptCorpus* c = script_corpus()) {
        facts.value_type_names = c->value_types;
        facts.script_kind_names = c->script_types;
    }
    auto t = read_script_tables_from(facts, whole);
    if (!t) return;
    const ScriptRenderer plain = new_default_script_decompiler(*t);
    (void)plain.render_listing();
    (void)plain.render_view(false);
    // front() needs at least one script, and an input with fewer than four root bytes has none.
    if (!t->scripts.empty()) (void)plain.render_script(t->scripts.front());
    if (const ScriptCorpus* c = script_corpus()) (void)new_script_decompiler(*t, *c).render_listing();
}

void whole_tag(const std::uint8_t* data, std::size_t size) {
    tag::ByteView bytes(data, size);
    auto split = tag::split_tag_container(bytes);
    if (!split) return;
    auto layout = tag::read_tag_layout(split->payload);
    if (!layout) return;
    auto tree = tag::read_tag_data(split->payload, *layout);
    if (!tree) return;
    // Takes the complete tag, not the split payload, because section positions become offsets
    // within the whole tag.
    auto t = read_script_tables(*layout, *tree, bytes);
    if (t) (void)new_default_script_decompiler(*t).render_listing();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tables_from_parts(data, size);
    whole_tag(data, size);
    return 0;
}
