#pragma once
// An in-memory stand-in for a game process: regions of bytes at chosen
// addresses, with reads that can be made to fail or come back short.

#include <cerrno>
#include <cstring>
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

    Expected<std::size_t, OsError> read(std::uint64_t address, std::span<std::uint8_t> into) override {
        FakeRegion* r = find(address);
        if (!r || r->unreadable) return unexpected(os_error(EFAULT));
        const std::uint64_t at = address - r->base;
        std::uint64_t n = std::min<std::uint64_t>(into.size(), r->bytes.size() - at);
        if (at + n == r->bytes.size()) n = n > r->short_by ? n - r->short_by : 0;
        if (n == 0) return unexpected(os_error(EFAULT));
        std::memcpy(into.data(), r->bytes.data() + at, n);
        return std::size_t(n);
    }

    Expected<std::size_t, OsError> write(std::uint64_t address, ByteView bytes) override {
        FakeRegion* r = find(address);
        if (!r) return unexpected(os_error(EFAULT));
        const std::uint64_t at = address - r->base;
        const std::uint64_t n = std::min<std::uint64_t>(bytes.size(), r->bytes.size() - at);
        std::memcpy(r->bytes.data() + at, bytes.data(), n);
        ++writes;
        if (after_write) after_write(*this);
        return std::size_t(n);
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
