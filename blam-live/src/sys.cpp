// The platform-independent half of the process layer: name matching, the maps
// parser, and the checked read and write on top of ProcessMemory.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

#include "blam_live/sys.hpp"

namespace brundax::live {

std::string_view image_name_of(std::string_view argv0) {
    const auto cut = argv0.find_last_of("/\\");
    return cut == std::string_view::npos ? argv0 : argv0.substr(cut + 1);
}

bool is_game_image_name(std::string_view name) {
    if (name.size() != kGameImageName.size()) return false;
    auto fold = [](unsigned char c) -> unsigned char { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (fold(static_cast<unsigned char>(name[i])) != fold(static_cast<unsigned char>(kGameImageName[i]))) return false;
    }
    return true;
}

namespace {

// Splits off the next field separated by blanks; false when there is none.
bool next_field(std::string_view& rest, std::string_view& field) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    const auto end = rest.find(' ');
    field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return true;
}

bool parse_hex(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

std::optional<WritableRegion> parse_maps_line(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::string_view rest = line, range, perms, offset, device, inode;
    if (!next_field(rest, range) || !next_field(rest, perms) || !next_field(rest, offset) ||
        !next_field(rest, device) || !next_field(rest, inode))
        return std::nullopt;
    const auto dash = range.find('-');
    std::uint64_t start = 0, end = 0;
    if (dash == std::string_view::npos || !parse_hex(range.substr(0, dash), start) ||
        !parse_hex(range.substr(dash + 1), end) || end <= start)
        return std::nullopt;
    if (perms.size() != 4 || perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p') return std::nullopt;
    if (inode != "0") return std::nullopt;
    const auto name_at = rest.find_first_not_of(' ');
    if (name_at != std::string_view::npos) {
        std::string_view name = rest.substr(name_at);
        // Pseudo-paths in brackets are anonymous memory; anything else names a file.
        if (name.front() != '[') return std::nullopt;
    }
    return WritableRegion{start, end - start, perms[2] == 'x' ? kProtectExecuteReadWrite : kProtectReadWrite};
}

std::vector<WritableRegion> parse_maps(std::string_view text) {
    std::vector<WritableRegion> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (auto r = parse_maps_line(line)) out.push_back(*r);
    }
    return out;
}

void SmapsReader::line(std::string_view line) {
    std::string_view rest = line, name;
    if (!next_field(rest, name)) return;
    if (name.back() != ':') {  // a mapping's own line, as in maps
        close();
        current_ = parse_maps_line(line);
        kib_ = 0;
        counted_ = false;
        return;
    }
    if (!current_ || (name != "Rss:" && name != "Swap:")) return;
    std::string_view value;
    std::uint64_t n = 0;
    if (!next_field(rest, value)) return;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || p != value.data() + value.size()) return;
    kib_ = n > std::numeric_limits<std::uint64_t>::max() - kib_ ? std::numeric_limits<std::uint64_t>::max() : kib_ + n;
    counted_ = counted_ || name == "Rss:";
}

void SmapsReader::close() {
    if (!current_) return;
    const std::uint64_t size = current_->size;
    const std::uint64_t used = !counted_ || kib_ > size / 1024 ? size : kib_ * 1024;
    const std::uint64_t page = std::max<std::uint64_t>(page_size_, 1);
    const std::uint64_t pages = size / page + (size % page != 0);
    uses_.push_back(RegionUse{*current_, used, used > 0 && used < size ? pages * 8 : 0});
    current_.reset();
}

std::vector<RegionUse> SmapsReader::finish() {
    close();
    return std::move(uses_);
}

std::vector<RegionUse> parse_smaps(std::string_view text, std::uint64_t page_size) {
    SmapsReader reader(page_size);
    while (!text.empty()) {
        const auto nl = text.find('\n');
        reader.line(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return reader.finish();
}

std::vector<WritableRegion> list_writable_regions(ProcessMemory& memory) { return memory.writable_regions(); }

std::vector<RegionUse> ProcessMemory::regions_in_use() {
    std::vector<RegionUse> out;
    for (const WritableRegion& r : writable_regions()) out.push_back(RegionUse{r, r.size, 0});
    return out;
}

std::uint64_t ProcessMemory::runs_in_use(std::uint64_t address, std::uint64_t length, std::vector<MemoryRun>& runs) {
    if (length > 0) runs.push_back(MemoryRun{address, length});
    return 0;
}

Expected<Bytes, LiveError> read_process_bytes(ProcessMemory& memory, std::uint64_t address, std::uint64_t length) {
    Bytes out(length);
    if (length == 0) return out;
    auto n = memory.read(address, out);
    if (!n) return unexpected(LiveError::read_failed(address, length, std::move(n.error())));
    if (*n == 0) return unexpected(LiveError::read_failed(address, length, os_error(EFAULT)));
    out.resize(std::min<std::uint64_t>(*n, length));
    return out;
}

Expected<Bytes, LiveError> read_located_bytes(ProcessMemory& memory, const PayloadLocation& location,
                                              std::uint64_t offset, std::uint64_t length) {
    return read_process_bytes(memory, location.base + offset, length);
}

namespace {

// Whether [address, address + size) lies wholly in listed regions: one, or
// several that follow one another without a gap.
bool covered(const std::vector<WritableRegion>& regions, std::uint64_t address, std::uint64_t size) {
    std::uint64_t cursor = address, left = size;
    // Each step moves past one region, so there are at most as many steps as regions.
    for (std::size_t steps = 0; left > 0 && steps < regions.size(); ++steps) {
        const auto holds = [&](const WritableRegion& r) { return cursor >= r.base && cursor - r.base < r.size; };
        const auto it = std::find_if(regions.begin(), regions.end(), holds);
        if (it == regions.end()) return false;
        const std::uint64_t room = it->size - (cursor - it->base);
        if (room >= left) return true;
        cursor += room;
        left -= room;
    }
    return left == 0;
}

}  // namespace

Expected<Bytes, LiveError> write_process_bytes(ProcessMemory& memory, const PayloadLocation& location,
                                               std::uint64_t offset, ByteView bytes, ByteRange allowed) {
    const std::uint64_t address = location.base + offset;
    const std::uint64_t size = bytes.size();
    if (size == 0) return Bytes{};
    // Only bytes of the range that was matched in the game are ever written ...
    if (offset < allowed.start || offset > allowed.end || size > allowed.end - offset)
        return unexpected(LiveError::outside_matched(address, size));
    // ... and only into memory that is, right now, writable private anonymous
    // memory: one region, or adjacent ones that all qualify.
    if (address + size < address || !covered(memory.writable_regions(), address, size))
        return unexpected(LiveError::outside_writable(address, size));
    auto written = memory.write(address, bytes);
    if (!written) return unexpected(LiveError::write_failed(address, size, std::move(written.error())));
    if (*written != size) return unexpected(LiveError::write_failed(address, size, os_error(EFAULT)));
    // The check and the write are two steps: the game may have remapped the
    // memory in between (a shared or file mapping in its place). Looking again
    // catches a change that is still there; one undone in between cannot be seen.
    if (!covered(memory.writable_regions(), address, size)) return unexpected(LiveError::region_changed(address, size));
    return read_process_bytes(memory, address, size);
}

}  // namespace brundax::live
