#pragma once
// An in-memory stand-in for a game process: regions of bytes at chosen
// addresses, with reads that can be made to fail or come back short.

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "blam_live/sys.hpp"

namespace brundax::live::test {

struct FakeRegion {
    std::uint64_t base = 0;
    Bytes bytes;
    bool listed = true;          // reported by writable_regions()
    bool unreadable = false;     // every read fails with nothing copied
    std::uint64_t short_by = 0;  // reads that reach the region's end stop this many bytes early
};

class FakeMemory : public ProcessMemory {
public:
    std::vector<FakeRegion> regions;
    int writes = 0;
    // Called after every write: lets a test undo it (a game that writes the field back).
    std::function<void(FakeMemory&)> after_write;

    std::vector<WritableRegion> writable_regions() override {
        std::vector<WritableRegion> out;
        for (const FakeRegion& r : regions)
            if (r.listed) out.push_back(WritableRegion{r.base, r.bytes.size(), kProtectReadWrite});
        return out;
    }

    // Like the system's calls, a read or write runs on into a region that
    // begins where the last one ended.
    Expected<std::size_t, OsError> read(std::uint64_t address, std::span<std::uint8_t> into) override {
        std::size_t done = 0;
        while (done < into.size()) {
            FakeRegion* r = find(address + done);
            if (!r || r->unreadable) break;
            const std::uint64_t at = address + done - r->base;
            std::uint64_t n = std::min<std::uint64_t>(into.size() - done, r->bytes.size() - at);
            const bool to_end = at + n == r->bytes.size();
            if (to_end) n = n > r->short_by ? n - r->short_by : 0;
            std::memcpy(into.data() + done, r->bytes.data() + at, n);
            done += n;
            if (to_end && r->short_by > 0) break;
        }
        if (done == 0) return unexpected(os_error(EFAULT));
        return done;
    }

    Expected<std::size_t, OsError> write(std::uint64_t address, ByteView bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            FakeRegion* r = find(address + done);
            if (!r) break;
            const std::uint64_t at = address + done - r->base;
            const std::uint64_t n = std::min<std::uint64_t>(bytes.size() - done, r->bytes.size() - at);
            std::memcpy(r->bytes.data() + at, bytes.data() + done, n);
            done += n;
        }
        if (done == 0) return unexpected(os_error(EFAULT));
        ++writes;
        if (after_write) after_write(*this);
        return done;
    }

    FakeRegion* find(std::uint64_t address) {
        for (FakeRegion& r : regions)
            if (address >= r.base && address - r.base < r.bytes.size()) return &r;
        return nullptr;
    }
};

inline Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

}  // namespace brundax::live::test
