// oodle_decode_repeat FILE RAW_SIZE TIMES: decodes one stream TIMES times with
// the built-in decoder and exits 0 when every decode succeeded. It does nothing
// else, so that an instruction counter run over it with two different TIMES
// gives the cost of the decodes alone (scripts/bench-oodle-instructions).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "oodle_manifest.hpp"
#include "ue_iostore/oodle_builtin.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: oodle_decode_repeat FILE RAW_SIZE TIMES\n");
        return 2;
    }
    auto data = brundax::iostore::oodle_vectors::read_file(argv[1]);
    if (!data) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const std::size_t raw_size = std::strtoull(argv[2], nullptr, 10);
    const long times = std::strtol(argv[3], nullptr, 10);
    std::vector<std::uint8_t> out(raw_size);
    for (long i = 0; i < times; ++i)
        if (!brundax::iostore::builtin_oodle_decode(*data, out)) {
            std::fprintf(stderr, "decode failed\n");
            return 1;
        }
    return 0;
}
