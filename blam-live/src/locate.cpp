// The payload locator.
//
// The scan does not test every position of the game's memory against the
// anchors' first bytes. Any occurrence of a 48-byte anchor at position x
// contains, at every position p in [x, x + 44], a 4-byte piece of that anchor
// (at anchor offset p - x). Exactly one multiple of 45 lies in that interval, so
// the scan looks only at positions 0, 45, 90, ... of each chunk, asks a small
// table whether the 4 bytes there are a piece of any anchor, and compares the
// whole window for each (anchor, offset) that has that piece. Every occurrence
// is thus found exactly once, as a test of every position would find it, at a
// forty-fifth of the work; the scan runs at the speed of the memory copy.

#include "blam_live/locate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "brundax/keyed_hash.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace brundax::live {

namespace {

constexpr std::uint64_t kPiece = 4;
constexpr std::uint64_t kStride = kAnchorSize - kPiece + 1;  // 45
constexpr unsigned kTableBits = 16;

std::uint32_t load_piece(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Hashes of 48-byte windows: polynomials modulo 2^61 - 1 at a base drawn once
// per process from the keyed hash, so that no tag can be made whose windows
// collide on purpose (at a fixed base, windows chosen to share one hash made
// every uniqueness test compare them all). Two different windows share a hash
// with a chance below 2^-55.
constexpr std::uint64_t kHashPrime = (std::uint64_t(1) << 61) - 1;

std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 z = static_cast<unsigned __int128>(a) * b;
    std::uint64_t r = (std::uint64_t(z) & kHashPrime) + std::uint64_t(z >> 61);
    r = (r & kHashPrime) + (r >> 61);
    return r >= kHashPrime ? r - kHashPrime : r;
}

std::uint64_t add_mod(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t r = a + b;
    return r >= kHashPrime ? r - kHashPrime : r;
}

}  // namespace

// The slot of a 4-byte piece: a multiplication by an odd factor drawn once per
// process from the keyed hash, so that neither the tag nor the game's memory
// can be made to crowd the anchors' pieces into one slot.
std::uint32_t detail::piece_factor() {
    static const std::uint32_t factor = std::uint32_t(keyed_hash(std::string_view("anchor pieces"))) | 1u;
    return factor;
}

std::uint64_t detail::window_base() {
    static const std::uint64_t base =
        (std::uint64_t(1) << 20) + keyed_hash(std::string_view("payload windows")) % (kHashPrime - (std::uint64_t(1) << 21));
    return base;
}

namespace {

using detail::piece_factor;
using detail::window_base;

std::uint64_t window_hash(const std::uint8_t* w) {
    const std::uint64_t b = window_base();
    std::uint64_t h = 0;
    for (std::uint64_t i = 0; i < kAnchorSize; ++i) h = add_mod(mul_mod(h, b), w[i]);
    return h;
}

// The candidate windows, each with the number of payload windows equal to it
// (counted to 2: more tells nothing new). Open addressing by the keyed hash;
// windows of one content share an entry.
class CandidateCounts {
public:
    CandidateCounts(ByteView payload, std::size_t candidates, AnchorWork& work) : payload_(payload), work_(work) {
        std::size_t slots = 16;
        while (slots < 4 * candidates) slots *= 2;
        entries_.resize(slots);
        mask_ = slots - 1;
    }

    // The entry of the window at q, made when none holds its content yet.
    std::uint32_t add(std::uint64_t q) {
        const std::uint64_t h = window_hash(payload_.data() + q);
        for (std::size_t s = h & mask_;; s = (s + 1) & mask_) {
            Entry& e = entries_[s];
            if (!e.used) {
                e = Entry{h, q, 0, true};
                return std::uint32_t(s);
            }
            if (e.hash == h && same(e.offset, q)) return std::uint32_t(s);
        }
    }

    // Counts every window of the payload against the entries, in one rolling pass.
    void count_all() {
        const std::uint64_t n = payload_.size();
        const std::uint64_t b = window_base();
        std::uint64_t top = 1;  // b^47
        for (std::uint64_t i = 0; i + 1 < kAnchorSize; ++i) top = mul_mod(top, b);
        std::uint64_t leaving[256];  // what a byte that leaves the window takes off its hash
        for (std::uint64_t v = 0; v < 256; ++v) leaving[v] = kHashPrime - mul_mod(v, top);
        std::uint64_t h = window_hash(payload_.data());
        for (std::uint64_t x = 0;; ++x) {
            ++work_.windows_hashed;
            for (std::size_t s = h & mask_; entries_[s].used; s = (s + 1) & mask_) {
                Entry& e = entries_[s];
                if (e.hash != h || e.count >= 2) continue;
                if (same(e.offset, x)) {
                    ++e.count;
                    break;
                }
            }
            if (x + kAnchorSize >= n) break;
            h = add_mod(h, leaving[payload_[x]]);
            h = add_mod(mul_mod(h, b), payload_[x + kAnchorSize]);
        }
    }

    bool unique(std::uint32_t entry) const { return entries_[entry].count == 1; }
    std::size_t bytes_held() const { return entries_.size() * sizeof(Entry); }

private:
    struct Entry {
        std::uint64_t hash = 0;
        std::uint64_t offset = 0;
        std::uint32_t count = 0;
        bool used = false;
    };
    bool same(std::uint64_t a, std::uint64_t b) {
        ++work_.comparisons;
        return std::memcmp(payload_.data() + a, payload_.data() + b, kAnchorSize) == 0;
    }

    ByteView payload_;
    AnchorWork& work_;
    std::vector<Entry> entries_;
    std::size_t mask_ = 0;
};

bool clear_of(std::uint64_t q, std::span<const ByteRange> exclusions) {
    for (const ByteRange& e : exclusions) {
        const std::uint64_t after = saturating_add(e.end, 8);
        const std::uint64_t before = e.start >= 8 ? e.start - 8 : 0;
        if (q < after && before < q + kAnchorSize) return false;
    }
    return true;
}

bool distinctive(const std::uint8_t* w) {
    int zeros = 0;
    for (std::uint64_t i = 0; i < kAnchorSize; ++i) zeros += w[i] == 0;
    if (zeros > 16) return false;
    std::uint64_t seen[4] = {};
    int distinct = 0;
    for (std::uint64_t i = 0; i < kAnchorSize; ++i) {
        const std::uint64_t bit = std::uint64_t(1) << (w[i] & 63);
        std::uint64_t& word = seen[w[i] >> 6];
        distinct += (word & bit) == 0;
        word |= bit;
    }
    return distinct >= 20;
}

// Which anchors hold which 4-byte piece, and where.
class PieceTable {
public:
    explicit PieceTable(const std::vector<Anchor>& anchors) : present_((std::size_t(1) << kTableBits) / 64) {
        struct Raw {
            std::uint32_t slot, piece, anchor, offset;
        };
        std::vector<Raw> raw;
        for (std::uint32_t i = 0; i < anchors.size(); ++i) {
            for (std::uint32_t o = 0; o < kStride; ++o) {
                const std::uint32_t piece = load_piece(anchors[i].bytes.data() + o);
                raw.push_back(Raw{slot(piece), piece, i, o});
            }
        }
        std::sort(raw.begin(), raw.end(), [](const Raw& a, const Raw& b) {
            return a.slot != b.slot ? a.slot < b.slot : (a.anchor != b.anchor ? a.anchor < b.anchor : a.offset < b.offset);
        });
        first_.assign((std::size_t(1) << kTableBits) + 1, 0);
        for (const Raw& r : raw) {
            present_[r.slot / 64] |= std::uint64_t(1) << (r.slot % 64);
            ++first_[r.slot + 1];
            entries_.push_back(Entry{r.piece, r.anchor, r.offset});
        }
        for (std::size_t s = 1; s < first_.size(); ++s) first_[s] += first_[s - 1];
    }

    struct Entry {
        std::uint32_t piece, anchor, offset;
    };

    std::uint32_t slot(std::uint32_t piece) const { return (piece * factor_) >> (32 - kTableBits); }
    bool maybe(std::uint32_t slot) const { return (present_[slot / 64] >> (slot % 64)) & 1; }
    std::span<const Entry> at(std::uint32_t slot) const {
        return std::span<const Entry>(entries_.data() + first_[slot], first_[slot + 1] - first_[slot]);
    }

private:
    std::uint32_t factor_ = piece_factor();
    std::vector<std::uint64_t> present_;
    std::vector<std::uint32_t> first_;
    std::vector<Entry> entries_;
};

// The read buffer: zero pages from the system, in huge pages where the system
// offers them, so that filling 128 MiB costs a few dozen page faults, not 32,768.
class ScanBuffer {
public:
    explicit ScanBuffer(std::size_t size) : size_(size) {
#if defined(__linux__)
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        ::madvise(p, size_, MADV_HUGEPAGE);
        data_ = static_cast<std::uint8_t*>(p);
#else
        data_ = static_cast<std::uint8_t*>(std::calloc(size_, 1));
        if (!data_) throw std::bad_alloc();
#endif
    }
    ~ScanBuffer() {
#if defined(__linux__)
        ::munmap(data_, size_);
#else
        std::free(data_);
#endif
    }
    ScanBuffer(const ScanBuffer&) = delete;
    ScanBuffer& operator=(const ScanBuffer&) = delete;
    std::uint8_t* get() const { return data_; }

private:
    std::size_t size_;
    std::uint8_t* data_ = nullptr;
};

}  // namespace

std::vector<Anchor> choose_anchors(ByteView payload, ByteRange range, std::span<const ByteRange> exclusions,
                                   AnchorWork* work) {
    AnchorWork local;
    AnchorWork& counted = work ? *work : local;
    std::vector<Anchor> anchors;
    if (range.end <= range.start || range.end > payload.size() || payload.size() < kAnchorSize) return anchors;
    const std::uint64_t slice = (range.end - range.start) / kMaxAnchors;
    const std::uint64_t last = range.end >= kAnchorSize ? range.end - kAnchorSize : 0;
    // The first kMaxAnchorTries windows of each slice that keep clear of the
    // exclusions and are distinctive, in order.
    std::vector<std::uint64_t> tries;
    std::vector<std::uint32_t> slice_end;  // end of each slice's tries
    for (std::uint64_t k = 0; k < kMaxAnchors; ++k) {
        const std::uint64_t lo = range.start + k * slice;
        const std::uint64_t hi = std::min(lo + slice, last);
        std::uint64_t found = 0;
        for (std::uint64_t q = lo; q < hi && found < kMaxAnchorTries; q += 4) {
            if (!clear_of(q, exclusions) || !distinctive(payload.data() + q)) continue;
            tries.push_back(q);
            ++found;
        }
        slice_end.push_back(std::uint32_t(tries.size()));
    }
    counted.candidates += tries.size();
    if (tries.empty()) return anchors;
    // Whether each is unique in the whole payload: one pass over its windows.
    CandidateCounts counts(payload, tries.size(), counted);
    std::vector<std::uint32_t> entry(tries.size());
    for (std::size_t i = 0; i < tries.size(); ++i) entry[i] = counts.add(tries[i]);
    counts.count_all();
    counted.bytes_held = std::max<std::uint64_t>(counted.bytes_held, counts.bytes_held() + 12 * tries.size());
    std::size_t i = 0;
    for (const std::uint32_t end : slice_end) {
        for (; i < end; ++i) {
            if (!counts.unique(entry[i])) continue;
            Anchor a;
            a.offset = tries[i];
            std::memcpy(a.bytes.data(), payload.data() + tries[i], kAnchorSize);
            anchors.push_back(a);
            break;
        }
        i = end;
    }
    return anchors;
}

Expected<PayloadLocation, LiveError> locate_payload(ProcessMemory& memory, ByteView payload, ByteRange range,
                                                    std::span<const ByteRange> exclusions,
                                                    const LocateOptions& options) {
    if (range.end <= range.start || range.end > payload.size() || range.end - range.start < kMinRange)
        return unexpected(LiveError::payload_too_small(range.end >= range.start ? range.end - range.start : 0));
    AnchorWork anchor_work;
    const std::vector<Anchor> anchors = choose_anchors(payload, range, exclusions, &anchor_work);
    if (options.work) {
        options.work->anchor_comparisons += anchor_work.comparisons;
        options.work->anchor_bytes_held = std::max(options.work->anchor_bytes_held, anchor_work.bytes_held);
    }
    if (anchors.empty()) return unexpected(LiveError::payload_too_small(range.end - range.start));
    const PieceTable table(anchors);

    // The plan: every region in use, and what the system says it holds.
    const std::vector<RegionUse> uses = memory.regions_in_use();
    std::uint64_t planned = 0;
    for (const RegionUse& u : uses) planned = saturating_add(planned, saturating_add(u.used, u.lookup));
    if (planned > options.max_read) return unexpected(LiveError::scan_too_large(options.max_read));

    const std::uint64_t step = std::max<std::uint64_t>(options.chunk, 1);
    const std::uint64_t chunk_read = step + kAnchorSize - 1;
    std::uint64_t largest = 0;
    for (const RegionUse& u : uses)
        if (u.used > 0) largest = std::max(largest, std::min(u.region.size, chunk_read));
    const ScanBuffer buffer(largest + 1);

    // Hits in one flat list. An anchor found in more places than the tag's data
    // can stand in is common: from then on a hit of it is kept only where the
    // window of another anchor stands at its own place too, and a base that
    // only a common anchor names is no candidate. An anchor that still keeps
    // more hits than that is dropped.
    struct Hit {
        std::uint64_t base;
        std::uint32_t anchor;
    };
    std::vector<Hit> hits;
    std::vector<std::uint64_t> places(anchors.size(), 0), kept(anchors.size(), 0);
    const auto common = [&](std::uint32_t i) { return places[i] > kMaxAnchorHits; };
    const auto dropped = [&](std::uint32_t i) { return kept[i] > 2 * kMaxAnchorHits; };
    // Whether another anchor's window lies where the tag puts it, relative to
    // anchor i's window at x of the buffer's first r bytes.
    const auto confirmed = [&](const std::uint8_t* buf, std::uint64_t r, std::uint64_t x, std::uint32_t i) {
        for (std::uint32_t j = 0; j < anchors.size(); ++j) {
            if (j == i || x + anchors[j].offset < anchors[i].offset) continue;
            const std::uint64_t y = x + anchors[j].offset - anchors[i].offset;
            if (y + kAnchorSize <= r && std::memcmp(buf + y, anchors[j].bytes.data(), kAnchorSize) == 0) return true;
        }
        return false;
    };
    std::uint64_t scanned = 0, looked_up = 0, charged = 0;  // charged: bytes of the budget spent
    bool over = false;
    // Tests every start position of [base, base + size) against whole windows.
    const auto scan = [&](std::uint64_t base, std::uint64_t size) {
        for (std::uint64_t off = 0; off < size && !over; off += step) {
            const std::uint64_t n = std::min(size - off, chunk_read);
            charged += std::min(n, step);
            if (charged + looked_up > options.max_read) {
                over = true;
                break;
            }
            auto got = memory.read(base + off, std::span<std::uint8_t>(buffer.get(), n));
            if (!got || *got == 0) continue;
            const std::uint64_t r = std::min<std::uint64_t>(*got, n);
            scanned += r;
            if (r < kAnchorSize) continue;
            const std::uint8_t* buf = buffer.get();
            for (std::uint64_t p = 0; p + kPiece <= r; p += kStride) {
                const std::uint32_t piece = load_piece(buf + p);
                const std::uint32_t slot = table.slot(piece);
                if (!table.maybe(slot)) continue;
                for (const PieceTable::Entry& e : table.at(slot)) {
                    if (e.piece != piece || p < e.offset || dropped(e.anchor)) continue;
                    const std::uint64_t x = p - e.offset;
                    if (x + kAnchorSize > r) continue;
                    const Anchor& a = anchors[e.anchor];
                    if (std::memcmp(buf + x, a.bytes.data(), kAnchorSize) != 0) continue;
                    ++places[e.anchor];
                    if (common(e.anchor) && !confirmed(buf, r, x, e.anchor)) continue;
                    if (++kept[e.anchor] <= 2 * kMaxAnchorHits) hits.push_back(Hit{(base + off + x) - a.offset, e.anchor});
                }
            }
        }
    };
    // A region partly in use is read run by run, the runs of pages in use looked
    // up a block of addresses at a time; a run that goes on into the next block
    // is read as one.
    constexpr std::uint64_t kLookupBlock = std::uint64_t(256) << 20;
    std::vector<MemoryRun> parts;
    for (const RegionUse& u : uses) {
        if (u.used == 0 || over) continue;
        if (u.used >= u.region.size) {
            scan(u.region.base, u.region.size);
            continue;
        }
        MemoryRun pending;
        for (std::uint64_t block = 0; block < u.region.size && !over; block += kLookupBlock) {
            parts.clear();
            looked_up += memory.runs_in_use(u.region.base + block, std::min(kLookupBlock, u.region.size - block), parts);
            if (charged + looked_up > options.max_read) over = true;
            for (const MemoryRun& run : parts) {
                if (pending.size > 0 && pending.base + pending.size == run.base) {
                    pending.size += run.size;
                    continue;
                }
                if (pending.size > 0) scan(pending.base, pending.size);
                pending = run;
            }
        }
        if (pending.size > 0) scan(pending.base, pending.size);
    }
    if (options.work) {
        options.work->bytes_read += scanned;
        options.work->lookup_bytes += looked_up;
        options.work->hits_held = hits.size();
        for (std::uint32_t i = 0; i < anchors.size(); ++i) {
            options.work->common_anchors += common(i);
            options.work->anchors_dropped += dropped(i);
        }
    }
    if (over) return unexpected(LiveError::scan_too_large(options.max_read));
    std::erase_if(hits, [&](const Hit& h) { return dropped(h.anchor); });

    // One candidate per base, in ascending order of base, with the number of
    // distinct anchors that voted for it.
    std::sort(hits.begin(), hits.end(),
              [](const Hit& a, const Hit& b) { return a.base != b.base ? a.base < b.base : a.anchor < b.anchor; });
    struct Candidate {
        std::uint64_t base;
        std::uint64_t runs;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < hits.size();) {
        std::size_t end = i;
        std::uint64_t runs = 0;
        for (; end < hits.size() && hits[end].base == hits[i].base; ++end)
            runs += end == i || hits[end].anchor != hits[end - 1].anchor;
        if (runs > 1 || !common(hits[i].anchor)) candidates.push_back(Candidate{hits[i].base, runs});
        i = end;
    }
    if (candidates.empty()) return unexpected(LiveError::not_found());
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.runs > b.runs; });
    const Candidate best = candidates.front();
    if (best.runs <= 1)
        return unexpected(LiveError::too_few_agreeing(static_cast<float>(best.runs), 2.0f, candidates.size()));
    const auto tied = std::count_if(candidates.begin(), candidates.end(),
                                    [&](const Candidate& c) { return c.runs == best.runs; });
    if (tied > 1) return unexpected(LiveError::ambiguous_copies(static_cast<std::uint64_t>(tied)));

    const std::uint64_t length = range.end - range.start;
    float similarity = 0;
    if (auto read = read_process_bytes(memory, best.base + range.start, length)) {
        std::uint64_t equal = 0;
        for (std::uint64_t i = 0; i < read->size() && i < length; ++i) equal += (*read)[i] == payload[range.start + i];
        similarity = static_cast<float>(equal) / static_cast<float>(length);
    }
    return PayloadLocation{best.base, best.runs, candidates.size(), scanned, similarity};
}

float payload_similarity(ProcessMemory& memory, ByteView payload, ByteRange range, std::uint64_t base) {
    if (range.end > payload.size()) return 0;
    const std::uint64_t n = range.end > range.start ? range.end - range.start : 0;
    auto read = read_process_bytes(memory, base + range.start, n);
    if (!read || read->size() < n) return 0;
    std::uint64_t equal = 0;
    for (std::uint64_t i = 0; i < n; ++i) equal += (*read)[i] == payload[range.start + i];
    return static_cast<float>(equal) / static_cast<float>(n);
}

float nonzero_similarity(ProcessMemory& memory, ByteView payload, ByteRange range, std::uint64_t base) {
    if (range.end > payload.size()) return 0;
    const std::uint64_t n = range.end > range.start ? range.end - range.start : 0;
    auto read = read_process_bytes(memory, base + range.start, n);
    if (!read || read->size() < n) return 0;
    std::uint64_t counted = 0, equal = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint8_t want = payload[range.start + i];
        if (want == 0) continue;
        ++counted;
        equal += (*read)[i] == want;
    }
    return static_cast<float>(equal) / static_cast<float>(counted);
}

}  // namespace brundax::live
