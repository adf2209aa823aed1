// A stand-in for the running game, for the live-editing tests and benchmark.
//
//   fake_game [--noise-mib N] [--decoys N] [--seed S] [--reserve-gib N] TAGFILE
//
// Holds the root data block of the tag in TAGFILE (the body of the "tgbl"
// chunk that opens its "bdat" chunk) in anonymous read-write memory, amid
// random bytes, and nothing else of the tag. The tests start it with argv[0]
// set to a Windows-style path ending in the game's image name. With
// --noise-mib it first fills that many MiB of anonymous memory with random
// bytes and places the block, and --decoys near-copies of it (one byte in
// every 96 changed), at random spots inside. With --reserve-gib it also holds
// a read-write anonymous mapping of that many GiB that it never touches (a
// memory pool committed ahead of use; MAP_NORESERVE, so it costs nothing).
//
// It prints "ready 0x<base> <offset> <length>": base is the address at which
// the tag's byte 0 would lie (the block's address minus its offset in the
// tag), offset and length those of the block in the tag's bytes. It then
// answers one line per command on standard input; offsets are offsets into
// the tag's bytes:
//   read OFFSET LENGTH   -> "bytes <hex>"
//   dup                  -> "dup 0x<base>"     a second copy of the block
//   move                 -> "moved 0x<base>"   the block copied elsewhere, the old copy wiped
//   keep OFFSET LENGTH   -> "kept"             remembers the bytes there now
//   restore              -> "restored"         writes them back (the game undoing a change)
//   share                -> "shared"           the pages that hold the block become a shared
//                                              mapping of a memory file, bytes unchanged
//   straddle OFFSET      -> "straddled 0x<base>" the block copied elsewhere (the old copy
//                                              wiped) so that tag offset OFFSET lies 2 bytes
//                                              before a page boundary that splits its memory
//                                              into two private anonymous mappings
//   into-reserve         -> "moved 0x<base>"   the block copied across the middle of the
//                                              reserved mapping (touching only its own pages),
//                                              the old copy wiped
//   flood MIB FILE       -> "flooded"          a new mapping of MIB MiB filled with the bytes
//                                              of FILE over and over, back to back
//   exit (or end of input)

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::uint64_t rng_state = 0x9E3779B97F4A7C15ull;

std::uint64_t next_random() {
    // xorshift64*
    rng_state ^= rng_state >> 12;
    rng_state ^= rng_state << 25;
    rng_state ^= rng_state >> 27;
    return rng_state * 0x2545F4914F6CDD1Dull;
}

void fill_random(std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t v = next_random();
        std::memcpy(p + i, &v, 8);
    }
    for (; i < n; ++i) p[i] = static_cast<std::uint8_t>(next_random());
}

std::uint8_t* map_anonymous(std::size_t n) {
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("fake_game: mmap");
        std::exit(1);
    }
    return static_cast<std::uint8_t*>(p);
}

std::uint32_t word(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The root block of a tag: the body of the "tgbl" chunk at the start of the
// first "bdat" chunk among the chunks after the 76-byte header.
bool find_root_block(const std::uint8_t* tag, std::size_t size, std::size_t& start, std::size_t& length) {
    auto code = [](const char* text) {
        return std::uint32_t(std::uint8_t(text[3])) | std::uint32_t(std::uint8_t(text[2])) << 8 |
               std::uint32_t(std::uint8_t(text[1])) << 16 | std::uint32_t(std::uint8_t(text[0])) << 24;
    };
    std::size_t at = 76;
    while (at + 12 <= size) {
        const std::uint32_t four_cc = word(tag + at), body = word(tag + at + 8);
        if (body > size - at - 12) return false;
        if (four_cc == code("bdat")) {
            if (body < 12 || word(tag + at + 12) != code("tgbl")) return false;
            const std::uint32_t inner = word(tag + at + 20);
            if (inner > body - 12) return false;
            start = at + 24;
            length = inner;
            return true;
        }
        at += 12 + body;
    }
    return false;
}

struct Block {
    std::uint8_t* map = nullptr;
    std::size_t map_size = 0;
    std::uint8_t* data = nullptr;  // the block's first byte
};

std::size_t block_start = 0, block_length = 0;

// A fresh mapping of random bytes holding a copy of `from`.
Block copy_block(const std::uint8_t* from) {
    Block b;
    b.map_size = ((block_length + 8192 + 4095) / 4096) * 4096;
    b.map = map_anonymous(b.map_size);
    fill_random(b.map, b.map_size);
    b.data = b.map + 4096 + 136;
    std::memcpy(b.data, from, block_length);
    return b;
}

std::string hex(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

std::uint64_t base_of(const std::uint8_t* data) { return reinterpret_cast<std::uintptr_t>(data) - block_start; }

}  // namespace

int main(int argc, char** argv) {
    std::size_t noise_mib = 0, decoys = 0, reserve_gib = 0;
    const char* tag_file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--noise-mib" && i + 1 < argc) noise_mib = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--reserve-gib" && i + 1 < argc) reserve_gib = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--decoys" && i + 1 < argc) decoys = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--seed" && i + 1 < argc) rng_state += std::strtoull(argv[++i], nullptr, 10) * 0xD1B54A32D192ED03ull;
        else tag_file = argv[i];
    }
    if (!tag_file) {
        std::fputs("usage: fake_game [--noise-mib N] [--decoys N] [--seed S] [--reserve-gib N] TAGFILE\n", stderr);
        return 2;
    }
    // Let a sibling process (the tool under test) read this one under a Yama ptrace scope of 1.
    if (rng_state == 0) rng_state = 1;  // xorshift never leaves 0
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);

    // The tag's bytes go into one mapping that is wiped and unmapped once the
    // block is in place, so that no second copy of it stays behind.
    // Read with plain system calls: a stdio buffer would keep a copy of the block.
    const int fd = ::open(tag_file, O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0) {
        std::perror(tag_file);
        return 1;
    }
    const std::size_t file_size = static_cast<std::size_t>(st.st_size);
    std::uint8_t* file = map_anonymous(file_size);
    for (std::size_t got = 0; got < file_size;) {
        const ssize_t n = ::read(fd, file + got, file_size - got);
        if (n <= 0) return 1;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!find_root_block(file, file_size, block_start, block_length)) {
        std::fputs("fake_game: the file is not a tag with a root data block\n", stderr);
        return 1;
    }

    Block block;
    if (noise_mib > 0) {
        const std::size_t size = noise_mib << 20;
        std::uint8_t* noise = map_anonymous(size);
        fill_random(noise, size);
        const std::size_t room = size > block_length + 64 ? size - block_length - 64 : 0;
        for (std::size_t d = 0; d < decoys && room > 0; ++d) {
            std::uint8_t* at = noise + (next_random() % room) / 8 * 8;
            std::memcpy(at, file + block_start, block_length);
            for (std::size_t i = next_random() % 96; i < block_length; i += 96) at[i] ^= 0x5A;
        }
        block.map = noise;
        block.map_size = size;
        block.data = noise + (room > 0 ? (next_random() % room) / 8 * 8 : 0);
        std::memcpy(block.data, file + block_start, block_length);
    } else {
        block = copy_block(file + block_start);
    }
    std::memset(file, 0, file_size);
    ::munmap(file, file_size);

    std::uint8_t* reserve = nullptr;
    const std::size_t reserve_size = reserve_gib << 30;
    if (reserve_size > 0) {
        void* p = ::mmap(nullptr, reserve_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
        if (p == MAP_FAILED) {
            std::perror("fake_game: mmap of the reserve");
            return 1;
        }
        reserve = static_cast<std::uint8_t*>(p);
    }

    std::vector<Block> copies;
    std::size_t kept_offset = 0;
    std::vector<std::uint8_t> kept;

    std::cout << "ready " << hex(base_of(block.data)) << " " << block_start << " " << block_length << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "read") {
            std::size_t offset = 0, length = 0;
            in >> offset >> length;
            std::string out;
            for (std::size_t i = 0; i < length; ++i) {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%02x", block.data[offset - block_start + i]);
                out += buf;
            }
            std::cout << "bytes " << out << std::endl;
        } else if (cmd == "dup") {
            copies.push_back(copy_block(block.data));
            std::cout << "dup " << hex(base_of(copies.back().data)) << std::endl;
        } else if (cmd == "move") {
            Block moved = copy_block(block.data);
            std::memset(block.data, 0, block_length);
            if (noise_mib == 0) ::munmap(block.map, block.map_size);
            block = moved;
            std::cout << "moved " << hex(base_of(block.data)) << std::endl;
        } else if (cmd == "keep") {
            std::size_t offset = 0, length = 0;
            in >> offset >> length;
            kept_offset = offset - block_start;
            kept.assign(block.data + kept_offset, block.data + kept_offset + length);
            std::cout << "kept" << std::endl;
        } else if (cmd == "restore") {
            std::copy(kept.begin(), kept.end(), block.data + kept_offset);
            std::cout << "restored" << std::endl;
        } else if (cmd == "share") {
            const std::uintptr_t page = 4096;
            const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(block.data) / page * page;
            const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(block.data) + block_length + page - 1) / page * page;
            const std::size_t size = last - first;
            const int file = ::memfd_create("fake_game_shared", MFD_CLOEXEC);
            std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(first), reinterpret_cast<std::uint8_t*>(last));
            if (file < 0 || ::ftruncate(file, static_cast<off_t>(size)) != 0 ||
                ::mmap(reinterpret_cast<void*>(first), size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file, 0) ==
                    MAP_FAILED) {
                std::cout << "failed share" << std::endl;
                continue;
            }
            ::close(file);
            std::memcpy(reinterpret_cast<void*>(first), bytes.data(), size);
            std::cout << "shared" << std::endl;
        } else if (cmd == "straddle") {
            std::size_t offset = 0;
            in >> offset;
            const std::size_t page = 4096, at = offset - block_start;
            Block moved;
            moved.map_size = ((at + 2 + page - 1) / page + (block_length - at + page) / page + 1) * page;
            moved.map = map_anonymous(moved.map_size);
            fill_random(moved.map, moved.map_size);
            // The boundary: the first page boundary at least `at + 2` bytes into the mapping.
            const std::size_t boundary = (at + 2 + page - 1) / page * page;
            moved.data = moved.map + boundary - 2 - at;
            std::memcpy(moved.data, block.data, block_length);
            // A flag that differs keeps the kernel from merging the two halves' mappings.
            if (::madvise(moved.map + boundary, moved.map_size - boundary, MADV_DONTFORK) != 0) {
                std::cout << "failed straddle" << std::endl;
                continue;
            }
            std::memset(block.data, 0, block_length);
            if (noise_mib == 0) ::munmap(block.map, block.map_size);
            block = moved;
            std::cout << "straddled " << hex(base_of(block.data)) << std::endl;
        } else if (cmd == "into-reserve") {
            if (!reserve) {
                std::cout << "failed into-reserve" << std::endl;
                continue;
            }
            std::uint8_t* at = reserve + reserve_size / 2 - 100;  // across the middle
            std::memcpy(at, block.data, block_length);
            std::memset(block.data, 0, block_length);
            if (noise_mib == 0) ::munmap(block.map, block.map_size);
            block = Block{};
            block.data = at;
            std::cout << "moved " << hex(base_of(block.data)) << std::endl;
        } else if (cmd == "flood") {
            std::size_t mib = 0;
            std::string path;
            in >> mib >> std::ws;
            std::getline(in, path);
            std::vector<std::uint8_t> pattern;
            const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            std::uint8_t buf[4096];
            for (ssize_t n; f >= 0 && (n = ::read(f, buf, sizeof buf)) > 0;) pattern.insert(pattern.end(), buf, buf + n);
            if (f >= 0) ::close(f);
            if (pattern.empty() || mib == 0) {
                std::cout << "failed flood" << std::endl;
                continue;
            }
            const std::size_t size = mib << 20;
            std::uint8_t* flood = map_anonymous(size);
            for (std::size_t i = 0; i < size; i += pattern.size())
                std::memcpy(flood + i, pattern.data(), std::min(pattern.size(), size - i));
            std::cout << "flooded" << std::endl;
        } else if (cmd == "exit") {
            break;
        } else if (!cmd.empty()) {
            std::cout << "unknown " << cmd << std::endl;
        }
    }
    return 0;
}
