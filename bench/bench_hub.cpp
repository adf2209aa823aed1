// Decoding hub answers of the 16 MiB size cap with the strict decoders: a
// member of empty objects, a member that is an object of many keys, and the
// same with a key given twice at its end. Each must read (or be refused) in
// time linear in its length.

#include <benchmark/benchmark.h>

#include <string>

#include "brundax/app/hub.hpp"

namespace {

using namespace brundax::app;

const std::string kHead =
    R"({"device_code":"d","user_code":"u","verification_url":"https://x","interval":1,"expires_in":9,"x":)";

// The head, then `item(i)` for i = 0, 1, ... joined by commas inside `open`
// and `close`, then `tail` and the closing brace, to the cap's size.
template <class Item>
std::string filled(char open, char close, Item item, const std::string& tail = "") {
    std::string s = kHead + open;
    const std::size_t end = http::kMaxBodyBytes - tail.size() - 2;
    for (std::size_t i = 0;; ++i) {
        const std::string next = (i ? "," : "") + item(i);
        if (s.size() + next.size() > end) break;
        s += next;
    }
    s.append(end - s.size(), ' ');
    return s + close + tail + "}";
}

std::string empty_objects() {
    return filled('[', ']', [](std::size_t) { return std::string("{}"); });
}

std::string many_keys(const std::string& tail = "") {
    return filled('{', '}', [](std::size_t i) { return "\"k" + std::to_string(i) + "\":0"; }, tail);
}

void decode(benchmark::State& state, const std::string& body, bool readable) {
    for (auto _ : state) {
        auto started = hub::decode_started(body);
        if (started.has_value() != readable) state.SkipWithError("the answer decoded otherwise than expected");
        benchmark::DoNotOptimize(started);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_HubAnswerEmptyObjects16MiB(benchmark::State& state) { decode(state, empty_objects(), true); }
void BM_HubAnswerManyKeys16MiB(benchmark::State& state) { decode(state, many_keys(), true); }
void BM_HubAnswerKeyTwiceAtTheEnd16MiB(benchmark::State& state) {
    decode(state, many_keys(R"(,"x":0)"), false);
}
BENCHMARK(BM_HubAnswerEmptyObjects16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubAnswerManyKeys16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubAnswerKeyTwiceAtTheEnd16MiB)->Unit(benchmark::kMillisecond);

}  // namespace
