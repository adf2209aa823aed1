// The Oodle decoder choice: a vendor library loaded once per process when one is
// named or found, else the built-in decoder.
#include "util.hpp"

#include <ue_iostore/oodle.hpp>
#include <ue_iostore/oodle_builtin.hpp>

#include <dlfcn.h>

#include <mutex>

namespace brundax::iostore {

namespace {

// OodleLZ_Decompress in its published fourteen-argument form.
using OodleDecompressFn = std::intptr_t (*)(const void* comp, std::intptr_t comp_len, void* raw,
                                            std::intptr_t raw_len, int fuzz_safe, int check_crc, int verbosity,
                                            void* dec_buf_base, std::intptr_t dec_buf_size, void* callback,
                                            void* callback_user_data, void* decoder_memory,
                                            std::intptr_t decoder_memory_size, int thread_phase);

// Either all three fields are set together at the end of `choose`, or all stay empty. A null
// `decompress` is what sends decoding to the built-in decoder.
struct Choice {
    std::optional<std::filesystem::path> path;  // set when the library is in use
    OodleDecompressFn decompress = nullptr;
    // Left open once the choice is made, since `decompress` points into the loaded library.
    void* handle = nullptr;
};

// Guards `g_choice`: it is written only inside the `call_once`, so code that reads it must call
// `load_oodle_once` first.
std::once_flag g_once;
Choice g_choice;

// Accepts one optional '+' and then decimal digits only: "+9" gives 9, while "", "+" and "9a" give
// nothing.
std::optional<std::uint32_t> parse_version_text(std::string_view digits) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(ch - '0');
        // Tested after each digit, so `v` is below 2^32 before the next multiplication and the
        // 64-bit sum cannot overflow. "4294967295" passes, "4294967296" does not.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// Takes the first candidate that is a regular file or a directory holding a recognised library
// name. The search ends there: if that library then fails to load or lacks the entry point, later
// candidates are not tried and `g_choice` stays empty.
void choose(std::span<const std::filesystem::path> candidates) {
    namespace fs = std::filesystem;
    std::optional<fs::path> found;
    for (const auto& cand : candidates) {
        std::error_code ec;
        const auto st = fs::status(cand, ec);
        if (ec) continue;
        if (fs::is_directory(st)) {
            if (auto best = scan_oodle_dir(cand)) {
                found = best->second;
                break;
            }
            continue;
        }
        if (fs::is_regular_file(st)) {
            found = cand;
            break;
        }
    }
    if (!found) return;
    // A bare file name would make the loader search its library path instead of
    // loading the file that was found.
    const std::string load_path = found->native().find('/') == std::string::npos ? "./" + found->native()
                                                                                   : found->native();
    // `RTLD_NOW` makes unresolved symbols fail here, where the built-in decoder can still take
    // over, and not in the middle of a decode.
    void* handle = ::dlopen(load_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    void* entry = ::dlsym(handle, "OodleLZ_Decompress");
    if (entry == nullptr) {
        ::dlclose(handle);
        return;
    }
    g_choice.path = std::move(found);
    g_choice.decompress = reinterpret_cast<OodleDecompressFn>(entry);
    g_choice.handle = handle;
}

}  // namespace

// The first completed call settles the choice for the process; the paths given to later calls have
// no effect.
void load_oodle_once(std::span<const std::filesystem::path> oodle_paths) {
    std::call_once(g_once, [&] { choose(oodle_paths); });
}

std::optional<std::filesystem::path> oodle_dll_path(std::span<const std::filesystem::path> oodle_paths) {
    load_oodle_once(oodle_paths);
    return g_choice.path;
}

Expected<std::vector<std::uint8_t>, ContainerError> oodle_decompress(std::span<const std::uint8_t> data,
                                                                     std::uint64_t expected_size,
                                                                     std::span<const std::filesystem::path> oodle_paths) {
    return oodle_decompress_prefix(data, expected_size, expected_size, oodle_paths);
}

Expected<std::vector<std::uint8_t>, ContainerError> oodle_decompress_prefix(
    std::span<const std::uint8_t> data, std::uint64_t expected_size, std::uint64_t wanted,
    std::span<const std::filesystem::path> oodle_paths) {
    load_oodle_once(oodle_paths);
    const bool library = g_choice.decompress != nullptr;
    // Checked before any buffer is allocated, so an absurd size costs no memory. The `INTPTR_MAX`
    // limit keeps the casts to the library's signed lengths exact. The error takes the form the
    // decoder in use would report.
    if (expected_size > detail::oodle_output_bound(data.size()) ||
        expected_size > static_cast<std::uint64_t>(INTPTR_MAX)) {
        if (library) return unexpected(ContainerError::oodle_length(0, expected_size));
        return unexpected(ContainerError::oodle_failed("OozError"));
    }
    if (library) {
        // `wanted` plays no part here: the result holds all `expected_size` bytes, so callers may
        // get more than they asked for.
        std::vector<std::uint8_t> out(static_cast<std::size_t>(expected_size));
        const std::intptr_t got = g_choice.decompress(
            data.data(), static_cast<std::intptr_t>(data.size()), out.data(), static_cast<std::intptr_t>(out.size()),
            1, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 3);
        if (got < 0 || static_cast<std::uint64_t>(got) != expected_size)
            return unexpected(ContainerError::oodle_length(static_cast<std::int64_t>(got), expected_size));
        return out;
    }
    // The built-in decoder stops after the 256 KiB block that completes the wanted
    // bytes (the library is given the whole block: its calls decode whole streams).
    std::vector<std::uint8_t> out(static_cast<std::size_t>(oodle_prefix_size(wanted, expected_size)));
    if (!builtin_oodle_decode_prefix(data, out, static_cast<std::size_t>(expected_size)))
        return unexpected(ContainerError::oodle_failed("OozError"));
    return out;
}

std::optional<std::uint32_t> parse_oodle_dll_version(std::string_view name) {
    const std::string lower = detail::ascii_lower(name);
    constexpr std::string_view prefix = "oo2core_", suffix = "_win64.dll";
    // The length test must come first. "oo2core_win64.dll" has both the prefix and the suffix,
    // sharing one underscore, but is 17 characters against 18, and the subtraction below would
    // wrap.
    if (lower.size() < prefix.size() + suffix.size() || !lower.starts_with(prefix) || !lower.ends_with(suffix))
        return std::nullopt;
    return parse_version_text(
        std::string_view(lower).substr(prefix.size(), lower.size() - prefix.size() - suffix.size()));
}

// "liboo2corelinux64.so.9" gives 9; a name with a dotted version such as "so.2.9" is refused, as
// only digits may follow the prefix.
std::optional<std::uint32_t> parse_oodle_so_version(std::string_view name) {
    const std::string lower = detail::ascii_lower(name);
    constexpr std::string_view prefix = "liboo2corelinux64.so.";
    if (!lower.starts_with(prefix)) return std::nullopt;
    return parse_version_text(std::string_view(lower).substr(prefix.size()));
}

// Returns the highest version with its path, or nothing if the folder cannot be opened or no name
// matches.
std::optional<std::pair<std::uint32_t, std::filesystem::path>> scan_oodle_dir(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::optional<std::pair<std::uint32_t, fs::path>> best;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A failure partway through the listing keeps the best match found so far.
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!detail::valid_utf8(name)) continue;
        auto v = parse_oodle_dll_version(name);
        if (!v) v = parse_oodle_so_version(name);
        if (!v) continue;
        // Versions compare as numbers, so 10 beats 9. On a tie the entry listed later wins, and
        // directory order is unspecified.
        if (!best || *v >= best->first) best.emplace(*v, it->path());
    }
    return best;
}

}  // namespace brundax::iostore
