// Live editing: how fast the locator finds a 64 KiB tag payload in a stand-in
// game holding 2 GiB of anonymous memory (random bytes and decoy near-copies
// of the payload), beside the bare read copy of the same memory, and what a
// poke through a cached base costs.
//
//   bench_locate [MiB of game memory, default 2048] [decoys, default 16]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "blam_live/locate.hpp"
#include "blam_live/sys.hpp"
#include "blam_tag/path.hpp"
#include "blam_tag/tag.hpp"
#include "brundax/app/live_commands.hpp"
#include "brundax_testkit/fake_game.hpp"
#include "brundax_testkit/tag_builder.hpp"
#include "testkit/install.hpp"

using namespace brundax;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A tag whose root block is about 64 KiB: a few integers and a 64 KiB data field of varied bytes.
testkit::Bytes payload_tag() {
    testkit::TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    s.define_struct(root, {testkit::field("ammo", "long integer"), testkit::field("rounds", "long integer"),
                           testkit::field("blob", "data")});
    std::mt19937 rng(7);
    testkit::Bytes blob(64 * 1024 - 100);
    for (auto& b : blob) b = static_cast<std::uint8_t>(rng());
    testkit::StructValue v;
    v.set("ammo", testkit::FixedValue{testkit::u32_bytes(600)});
    v.set("rounds", testkit::FixedValue{testkit::u32_bytes(32)});
    v.set("blob", testkit::DataValue{blob});
    testkit::TagBuilder b(s);
    b.group = "weap";
    return b.build(v);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    const std::uint64_t decoys = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 16;
    const testkit::Bytes tag = payload_tag();
    auto split = tag::split_tag_container(tag);
    auto root = tag::find_tag_data_section(split->payload);
    const std::uint64_t start = static_cast<std::uint64_t>(root->body.data() - tag.data());
    const live::ByteRange range{start, start + root->body.size()};
    auto layout = tag::read_tag_layout(split->payload);
    auto data = tag::read_tag_data(split->payload, *layout);
    auto field = tag::resolve_tag_field_path(*layout, tag, *data, "ammo");
    if (!layout || !data || !field) {
        std::fputs("bench_locate: the generated tag does not read\n", stderr);
        return 1;
    }
    const live::ByteRange field_span{field->offset, field->offset + field->size};

    testkit::TempDir tmp;
    std::printf("starting the stand-in game: %llu MiB of anonymous memory, %llu decoys, payload %llu bytes\n",
                static_cast<unsigned long long>(mib), static_cast<unsigned long long>(decoys),
                static_cast<unsigned long long>(range.end - range.start));
    std::fflush(stdout);
    testkit::FakeGame game(BRUNDAX_FAKE_GAME, tag, tmp.path(), testkit::FakeGameOptions{mib, decoys, 1});
    auto opened = live::open_game_process_in(game.proc_dir());
    if (!opened) {
        std::fprintf(stderr, "bench_locate: %s\n", live::format_live_error(opened.error()).c_str());
        return 1;
    }
    live::ProcessMemory& memory = *opened->memory;

    // The bare copy of every region, in the locator's chunks, for comparison.
    std::uint64_t copied = 0;
    {
        std::vector<std::uint8_t> buffer(live::kScanChunk + 48);
        const auto t = Clock::now();
        for (const live::WritableRegion& r : memory.writable_regions())
            for (std::uint64_t off = 0; off < r.size; off += live::kScanChunk) {
                const std::uint64_t n = std::min(r.size - off, live::kScanChunk + 47);
                if (auto got = memory.read(r.base + off, std::span<std::uint8_t>(buffer.data(), n))) copied += *got;
            }
        const double s = seconds_since(t);
        std::printf("read copy alone:   %.2f GB in %.3f s, %.2f GB/s\n", copied / 1e9, s, copied / 1e9 / s);
    }

    const live::ByteRange exclusions[] = {field_span};
    const auto t = Clock::now();
    auto found = live::locate_payload(memory, tag, range, exclusions);
    const double s = seconds_since(t);
    if (!found) {
        std::fprintf(stderr, "bench_locate: %s\n", live::format_live_error(found.error()).c_str());
        return 1;
    }
    std::printf("locate:            %.2f GB in %.3f s to the result, %.2f GB/s (one core)\n", found->bytes_scanned / 1e9,
                s, found->bytes_scanned / 1e9 / s);
    std::printf("                   base %s %s, %llu agreeing anchors, %llu candidate addresses, similarity %.3f\n",
                app::live::base_text(found->base).c_str(), found->base == game.base() ? "(right)" : "(WRONG)",
                static_cast<unsigned long long>(found->runs), static_cast<unsigned long long>(found->candidates),
                static_cast<double>(found->similarity));

    // A poke through the cached base: open the game, measure the similarity at
    // the base, read the field, write it and read it back.
    app::live::Live live = app::live::create_live_state();
    const auto proc_dir = game.proc_dir();
    live.inner->open_game = [proc_dir] { return live::open_game_process_in(proc_dir); };
    live.inner->cache.lock().value()->located[{"weapon", "bench"}] = found->base;
    app::live::PokeRequest request;
    request.cache_key = {"weapon", "bench"};
    request.working_bytes = tag;
    request.match_range = range;
    request.field_span = field_span;
    const int pokes = 200;
    const auto tp = Clock::now();
    for (int i = 0; i < pokes; ++i) {
        request.new_bytes = testkit::u32_bytes(static_cast<std::uint32_t>(600 + i));
        auto r = app::live::poke_tag_field(live, request);
        if (!r || r->scanned) {
            std::fprintf(stderr, "bench_locate: cached poke failed: %s\n", r ? "it scanned" : r.error().c_str());
            return 1;
        }
    }
    std::printf("cached-base poke:  %.3f ms (mean of %d, opening the process included)\n",
                seconds_since(tp) * 1000 / pokes, pokes);
    return found->base == game.base() ? 0 : 1;
}
