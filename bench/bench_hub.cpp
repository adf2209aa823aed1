// Decoding hub answers of the 16 MiB size cap with the strict decoders: a
// member of empty objects, a member that is an object of many keys, and the
// same with a key given twice at its end. Each must read (or be refused) in
// time linear in its length. The lines "...PeakHeap..." give the heap's peak
// while one answer is read, in MiB and as a multiple of the answer's size,
// for those shapes and for lists nested as deep as an answer may nest them,
// a list of empty scopes, a list of empty findings, and error answers read
// for their message.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "brundax/app/hub.hpp"
#include "heap_count.hpp"

namespace {

using namespace brundax::app;

const std::string kHead =
    R"({"device_code":"d","user_code":"u","verification_url":"https://x","interval":1,"expires_in":9,"x":)";

// `head`, then `item(i)` for i = 0, 1, ... joined by commas inside `open`
// and `close`, then `tail` and the closing brace, to the cap's size.
template <class Item>
std::string filled(const std::string& head, char open, char close, Item item, const std::string& tail = "") {
    std::string s = head + open;
    const std::size_t end = http::kMaxBodyBytes - tail.size() - 2;
    for (std::size_t i = 0;; ++i) {
        const std::string next = (i ? "," : "") + item(i);
        if (s.size() + next.size() > end) break;
        s += next;
    }
    s.append(end - s.size(), ' ');
    return s + close + tail + "}";
}

template <class Item>
std::string filled(char open, char close, Item item, const std::string& tail = "") {
    return filled(kHead, open, close, item, tail);
}

std::string empty_objects() {
    return filled('[', ']', [](std::size_t) { return std::string("{}"); });
}

std::string many_keys(const std::string& tail = "") {
    return filled('{', '}', [](std::size_t i) { return "\"k" + std::to_string(i) + "\":0"; }, tail);
}

// Empty lists nested `depth` levels deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Lists nested as deep as an answer may nest them (the answer's object and the
// list "x" are the first two levels), one after another.
std::string deep_lists(const std::string& head = kHead) {
    const std::string item = nested(126);
    return filled(head, '[', ']', [&](std::size_t) { return item; });
}

std::string empty_scopes() {
    return filled(R"({"status":"pending","scopes":)", '[', ']', [](std::size_t) { return std::string(R"("")"); });
}

std::string empty_findings() {
    return filled(R"({"status":"published","findings":)", '[', ']',
                  [](std::size_t) { return std::string(R"({"level":"","code":"","message":""})"); });
}

// Objects nested as deep as an answer may nest them, each with its members out
// of order, one after another: each object is put in order as it closes, its
// nested ones included.
std::string nested_objects_out_of_order(const std::string& head) {
    std::string item;
    for (int i = 0; i < 126; ++i) item += R"({"b":0,"a":)";
    item += "0" + std::string(126, '}');
    return filled(head, '[', ']', [&](std::size_t) { return item; });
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
void BM_HubAnswerDeepLists16MiB(benchmark::State& state) { decode(state, deep_lists(), true); }
BENCHMARK(BM_HubAnswerEmptyObjects16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubAnswerManyKeys16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubAnswerKeyTwiceAtTheEnd16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubAnswerDeepLists16MiB)->Unit(benchmark::kMillisecond);

// The heap's peak above what was live before, while `read` reads `body` once.
void peak(benchmark::State& state, const std::string& body, const std::function<bool(const std::string&)>& read,
          bool readable) {
    std::int64_t most = 0;
    for (auto _ : state) {
        const std::int64_t before = brundax::bench::restart_heap_peak();
        if (read(body) != readable) state.SkipWithError("the answer decoded otherwise than expected");
        most = std::max(most, brundax::bench::heap_peak() - before);
    }
    state.counters["peak_heap_MiB"] = double(most) / (1 << 20);
    state.counters["times_answer"] = double(most) / double(body.size());
}

bool started(const std::string& body) { return hub::decode_started(body).has_value(); }

// The status error's message: the answer's member "error" written compactly.
bool error_message(const std::string& body) {
    http::Response response;
    response.status = 404;
    response.body = body;
    return hub::hub_status_error("checking your account", response).size() > body.size() / 2;
}

void BM_HubAnswerPeakHeap_EmptyObjects16MiB(benchmark::State& s) { peak(s, empty_objects(), started, true); }
void BM_HubAnswerPeakHeap_ManyKeys16MiB(benchmark::State& s) { peak(s, many_keys(), started, true); }
void BM_HubAnswerPeakHeap_KeyTwiceAtTheEnd16MiB(benchmark::State& s) {
    peak(s, many_keys(R"(,"x":0)"), started, false);
}
void BM_HubAnswerPeakHeap_DeepLists16MiB(benchmark::State& s) { peak(s, deep_lists(), started, true); }
void BM_HubAnswerPeakHeap_EmptyScopes16MiB(benchmark::State& s) {
    peak(s, empty_scopes(), [](const std::string& b) { return hub::decode_polled(b).has_value(); }, true);
}
void BM_HubAnswerPeakHeap_ErrorOfDeepLists16MiB(benchmark::State& s) {
    peak(s, deep_lists(R"({"error":)"), error_message, true);
}
void BM_HubAnswerPeakHeap_EmptyFindings16MiB(benchmark::State& s) {
    peak(s, empty_findings(), [](const std::string& b) { return hub::decode_status(b).has_value(); }, true);
}
void BM_HubAnswerPeakHeap_ErrorOfNestedObjectsOutOfOrder16MiB(benchmark::State& s) {
    peak(s, nested_objects_out_of_order(R"({"error":)"), error_message, true);
}
BENCHMARK(BM_HubAnswerPeakHeap_EmptyObjects16MiB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HubAnswerPeakHeap_ManyKeys16MiB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HubAnswerPeakHeap_KeyTwiceAtTheEnd16MiB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HubAnswerPeakHeap_DeepLists16MiB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HubAnswerPeakHeap_EmptyScopes16MiB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HubAnswerPeakHeap_ErrorOfDeepLists16MiB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HubAnswerPeakHeap_EmptyFindings16MiB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HubAnswerPeakHeap_ErrorOfNestedObjectsOutOfOrder16MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
