// Fuzzes the table-of-contents reader. The magic is written over the input's
// first bytes so that the fuzzer spends its time past the header check.
//
// An input that starts with "TOCX" describes a container compactly instead
// (description.hpp: expand_toc): tens of thousands of chunks, blocks that all name
// one stored block or step through the .ucas that the rest of the input is, and
// files that name one chunk. The container is written out and some of its chunks
// are read, whole up to 1 MiB and by their first 76 bytes.
#include "description.hpp"

#include <ue_iostore/container.hpp>

#include <cstring>
#include <vector>

#include "testkit/iostore_builder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::iostore;
    fuzz::Fields fields{data, 0};
    if (fuzz::described(data, size, "TOCX", fields)) {
        const fuzz::DescribedToc toc = fuzz::expand_toc(fields);
        const std::filesystem::path utoc = fuzz::scratch_dir() / "x.utoc";
        auto c = parse_container(utoc, toc.utoc);
        if (!c) return 0;
        brundax::testkit::write_file(fuzz::scratch_dir() / "x.ucas", toc.ucas);
        const std::vector<std::filesystem::path> no_oodle;
        for (std::size_t i = 0; i < c->entries.size() && i < 4; ++i)
            for (std::uint64_t limit : {std::uint64_t{76}, std::uint64_t{1} << 20}) {
                auto bytes = read_container_chunk(*c, c->entries[i], limit, no_oodle);
                if (bytes && bytes->size() > limit) __builtin_trap();
            }
        return 0;
    }
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 16) std::memcpy(bytes.data(), kTocMagic, 16);
    auto c = parse_container("fuzz.utoc", bytes);
    if (c) {
        // Whatever opened must be consistent enough to walk.
        for (const auto& [path, index] : c->files)
            if (index >= c->entries.size()) __builtin_trap();
        (void)join_container_path(*c, "x");
    }
    return 0;
}
