// hsc_corpus_observe: reads scenario tags (as exported from the installation)
// and writes what their compiled scripts call, as the rows file from which
// tools/gen_script_corpus.py --observed regenerates the script corpus.
//
//   hsc_corpus_observe out.json scenario1.scenario scenario2.scenario ...

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "blam_tag/tag.hpp"
#include "brundax/hsc/observe.hpp"
#include "brundax/hsc/read.hpp"

using namespace brundax;

// Gathers the script calls of all the scenario tags given into one set of observations and writes
// it as JSON. Each tag passes through the container, layout, data and script table readers in that
// order, since each step needs the one before. The first failure ends the run with 1; too few
// arguments give 2.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: hsc_corpus_observe OUT.json SCENARIO_TAG...\n";
        return 2;
    }
    hsc::CorpusObservations observations;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that did not open has its fail state set without end of file, so it is reported
        // here.
        if (!in && !in.eof()) {
            std::cerr << argv[i] << ": cannot read\n";
            return 1;
        }
        auto split = tag::split_tag_container(bytes);
        // The comma operator prints the message first and then makes 1 the returned value.
        if (!split) return std::cerr << argv[i] << ": " << tag::format_tag_error(split.error()) << "\n", 1;
        auto layout = tag::read_tag_layout(split->payload);
        if (!layout) return std::cerr << argv[i] << ": " << tag::format_tag_error(layout.error()) << "\n", 1;
        auto data = tag::read_tag_data(split->payload, *layout);
        if (!data) return std::cerr << argv[i] << ": " << tag::format_tag_error(data.error()) << "\n", 1;
        auto tables = hsc::read_script_tables(*layout, *data, bytes);
        if (!tables) return std::cerr << argv[i] << ": " << hsc::format_hsc_error(tables.error()) << "\n", 1;
        hsc::observe_script_calls(*tables, observations);
    }
    // Opened only after every tag has been read, so a failing input leaves an existing output file
    // untouched.
    std::ofstream out(argv[1], std::ios::binary);
    out << hsc::corpus_observations_json(observations);
    if (!out) {
        std::cerr << argv[1] << ": cannot write\n";
        return 1;
    }
    std::cerr << "observed " << observations.functions.size() << " functions in " << observations.scenarios
              << " scenarios\n";
    return 0;
}
