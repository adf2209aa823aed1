// The table-of-contents reader and chunk reads on containers described compactly
// (description.hpp: expand_toc): tens of thousands of chunks, chunks that share
// one id, blocks that all name one stored block or step through the .ucas that
// the rest of the input is, blocks of a few bytes that decode to 16 MiB, files
// that name one chunk (aliases) and paths spelled twice (colliding names). The
// container is written out and some of its chunks (of fill blocks, the first)
// are read, whole up to 1 MiB and by their first 76 bytes; a read decodes only
// the blocks its bytes lie in, and gives no more than it was asked for.
#include "description.hpp"

#include <ue_iostore/container.hpp>
#include <ue_iostore/work.hpp>

#include <vector>

#include "testkit/iostore_builder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::iostore;
    fuzz::Fields fields{data, size};
    const fuzz::DescribedToc toc = fuzz::expand_toc(fields);
    const std::filesystem::path utoc = fuzz::scratch_dir() / "x.utoc";
    auto c = parse_container(utoc, toc.utoc);
    if (!c) return 0;
    for (const auto& [path, index] : c->files)
        if (index >= c->entries.size()) __builtin_trap();
    brundax::testkit::write_file(fuzz::scratch_dir() / "x.ucas", toc.ucas);
    const std::vector<std::filesystem::path> no_oodle;
    // Of a container with fill blocks, whose every read decodes 16 MiB, the first chunk only.
    const std::size_t reads = toc.fill_copies > 0 ? 1 : 4;
    for (std::size_t i = 0; i < c->entries.size() && i < reads; ++i)
        for (std::uint64_t limit : {std::uint64_t{76}, std::uint64_t{1} << 20}) {
            const std::uint64_t decoded = reader_work().blocks_decoded;
            auto bytes = read_container_chunk(*c, c->entries[i], limit, no_oodle);
            if (bytes && bytes->size() > limit) __builtin_trap();
            if (c->block_size > 0 && reader_work().blocks_decoded - decoded > limit / c->block_size + 2) __builtin_trap();
        }
    return 0;
}
