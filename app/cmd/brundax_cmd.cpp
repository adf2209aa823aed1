// brundax-cmd: the headless command runner for tests, benchmarks and the page's
// end-to-end tests. It owns one AppState and one Live and answers requests read
// from standard input through the same dispatcher as the desktop program:
//
//     in:  {"cmd": NAME, "args": {...}}      one request per line ("args" may be
//                                            left out; an "id" member is echoed)
//     out: {"ok": VALUE} or {"error": TEXT}  one answer per line
//
// Synchronous commands are answered in input order. Asynchronous ones (live_poke,
// swap_texture) are answered when their task completes, possibly after answers
// to later requests; give requests an "id" to pair them up. At the end of input
// the runner writes every pending answer, then exits with status 0.

#include <cstdio>
#include <iostream>
#include <string_view>

#include "brundax/app/command_runner.hpp"
#include "brundax/app/command_table.hpp"
#include "brundax/app/dispatcher.hpp"
#include "brundax/app/live.hpp"
#include "brundax/app/state.hpp"

namespace {

constexpr const char* kUsage =
    "usage: brundax-cmd < requests\n"
    "Reads one JSON request per line, {\"cmd\": NAME, \"args\": {...}}, and writes one\n"
    "answer per line, {\"ok\": VALUE} or {\"error\": TEXT}.\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "brundax-cmd: unknown option %s\n%s", argv[i], kUsage);
        return 2;
    }
    std::ios::sync_with_stdio(false);

    using namespace brundax::app;
    AppState state;
    live::Live live = live::create_live_state();
    Dispatcher dispatcher(command_table(), state, live);
    run_command_lines(std::cin, dispatcher, [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    return 0;
}
