// open_install_repeat PAKS TIMES: builds the installation of the Paks folder
// PAKS (containers, archives, catalogue and the group summary that the
// open_install command answers with) TIMES times, one after the other, and
// prints its counts. It does nothing else, so that an instruction counter
// or heap profiler run over it with two different TIMES gives the cost of the
// opens alone. A folder to point it at:
//
//     build/bin/make_sample_install DIR --tags 100000 --textures 20000 --sounds 20000 --big-tag 1048576

#include <cstdio>
#include <cstdlib>
#include <string>

#include "brundax/app/install.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: open_install_repeat PAKS TIMES\n");
        return 2;
    }
    const long times = std::strtol(argv[2], nullptr, 10);
    for (long i = 0; i < times; ++i) {
        auto install = brundax::app::build_install(argv[1], "");
        if (!install) {
            std::fprintf(stderr, "open_install_repeat: %s\n", install.error().c_str());
            return 1;
        }
        auto groups = brundax::app::tag_group_summary(**install);
        if (!groups) return 1;
        if (i + 1 == times)
            std::printf("%zu containers, %zu groups, %zu tags, %zu textures, %zu sounds, %zu files\n",
                        (*install)->containers.size(), groups->size(), (*install)->tags.size(), (*install)->textures.size(),
                        (*install)->sounds.size(), (*install)->files.size());
    }
    return 0;
}
