/*
 * Turns a mod's metadata, containers and optional readme into a zip archive on disk, signed when a
 * key is given. The writers read the readme and pass everything to mod_package_bytes, which lists
 * the members, signs that list and hands it to assemble; the finished bytes then go out in one
 * atomic write. Members are views of bytes owned elsewhere, so their owners must live until the
 * archive is closed. One time value serves both the signature and the zip entries.
 */
#include "brundax/app/package.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <memory>

#include "brundax/platform/files.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Discarding drops the archive without writing it, as an early return in assemble needs; after a
// successful close the handle must be released from this deleter.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct SourceFree {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// The text is copied because libzip's string belongs to the error object and goes away with
// zip_error_fini.
std::string zip_error_text(zip_error_t* e) {
    std::string text = zip_error_strerror(e);
    return text;
}

// Builds the archive in memory. The members are written in order with the
// shared settings; libzip writes the central directory on close.
Expected<std::vector<std::uint8_t>, std::string> assemble(std::span<const PackageMember> members, DosTime when) {
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) {
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        return unexpected(std::move(text));
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive) {
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        return unexpected(std::move(text));
    }
    zip_error_fini(&error);
    // Without this second reference, closing the archive would free the buffer before its bytes
    // are read back below.
    zip_source_keep(buffer.get());  // the archive now holds a reference too

    for (const PackageMember& m : members) {
        // The final 0 leaves ownership with the caller: libzip keeps just the pointer and reads
        // the bytes during zip_close.
        zip_source_t* data = zip_source_buffer(archive.get(), m.bytes.data(), m.bytes.size(), 0);
        if (!data) return unexpected(m.path + ": " + zip_strerror(archive.get()));
        const zip_int64_t index = zip_file_add(archive.get(), m.path.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // Only a successful add passes the source to the archive, so here it has to be freed
            // by hand.
            zip_source_free(data);
            return unexpected(m.path + ": " + zip_strerror(archive.get()));
        }
        const auto i = static_cast<zip_uint64_t>(index);
        // The Unix mode sits in the upper 16 bits of the attributes: 0100644, a regular file with
        // rw-r--r--, becomes 0x81A40000. The explicit date keeps libzip from using the current
        // time.
        if (zip_set_file_compression(archive.get(), i, ZIP_CM_DEFLATE, 6) != 0 ||
            zip_file_set_dostime(archive.get(), i, when.time, when.date, 0) != 0 ||
            zip_file_set_external_attributes(archive.get(), i, 0, ZIP_OPSYS_UNIX, (0100644u) << 16) != 0)
            return unexpected(m.path + ": " + zip_strerror(archive.get()));
    }
    // The members are compressed and written here. A failed close leaves the handle open for the
    // unique_ptr to discard; after success, release() prevents a second free.
    if (zip_close(archive.get()) != 0) return unexpected(std::string(zip_strerror(archive.get())));
    (void)archive.release();  // closed: the handle is gone

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(buffer.get(), &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return unexpected(std::string(zip_error_strerror(zip_source_error(buffer.get()))));
    std::vector<std::uint8_t> out(st.size);
    if (zip_source_open(buffer.get()) != 0)
        return unexpected(std::string(zip_error_strerror(zip_source_error(buffer.get()))));
    const zip_int64_t got = zip_source_read(buffer.get(), out.data(), out.size());
    zip_source_close(buffer.get());
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
        return unexpected(std::string("the archive could not be read back from memory"));
    return out;
}

}  // namespace

// An empty summary leaves its key out altogether, while name and version are written even when
// empty.
std::string mod_manifest_json(const Meta& meta) {
    std::string s = "{\n  \"schema_version\": 1,\n  \"name\": " + json_quote(meta.name) +
                    ",\n  \"version\": " + json_quote(meta.version) + ",\n  \"type\": \"content\"";
    if (!meta.summary.empty()) s += ",\n  \"summary\": " + json_quote(meta.summary);
    s += "\n}";
    return s;
}

// Seven bits hold the years since 1980, so times outside 1980 to 2107 become 1 January 1980,
// midnight (0x21, 0). Seconds are stored halved: 2025-01-02 03:04:05 gives date 0x5A22 and time
// 0x1882, which reads back as 03:04:04.
DosTime dos_time_utc(std::time_t t) {
    std::tm tm{};
    if (!::gmtime_r(&t, &tm) || tm.tm_year + 1900 < 1980 || tm.tm_year + 1900 > 2107) return DosTime{0x21, 0};
    DosTime d;
    d.date = static_cast<std::uint16_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    d.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return d;
}

std::string rfc3339_utc(std::time_t t) {
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[80];  // room for any int the fields may hold
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

Expected<std::uint64_t, std::string> write_mod_package(const fs::path& archive, const Meta& meta,
                                                       std::span<const PackageContainer> containers,
                                                       const std::optional<fs::path>& readme,
                                                       const SigningInput* signing) {
    return write_mod_package_at(archive, meta, containers, readme, signing, std::time(nullptr));
}

// Nothing is written here; `archive` only labels errors. The signature covers the members listed
// before it, so a new kind of member has to be added above the signing step, or the signed file
// list will not name it.
Expected<std::vector<unsigned char>, std::string> mod_package_bytes(const fs::path& archive, const Meta& meta,
                                                                   std::span<const PackageContainer> containers,
                                                                   const std::optional<std::string>& readme,
                                                                   const SigningInput* signing, std::time_t now) {
    const std::string manifest = mod_manifest_json(meta);
    std::vector<PackageMember> members;
    members.push_back({"brundax.json", bytes_of(manifest)});
    for (const PackageContainer& c : containers) {
        members.push_back({"content/" + c.name + ".utoc", c.utoc});
        members.push_back({"content/" + c.name + ".ucas", c.ucas});
    }
    if (readme) members.push_back({"docs/README.md", bytes_of(*readme)});

    // Declared outside the if because the signature member points into it until assemble is done.
    std::string envelope;
    if (signing && signing->key) {
        auto signed_envelope =
            sign_mod_statement(*signing->key, meta.slug, meta.version, signing->author, rfc3339_utc(now), members);
        if (!signed_envelope) return unexpected(std::move(signed_envelope.error()));
        envelope = std::move(*signed_envelope);
        members.push_back({"signature.json", bytes_of(envelope)});
    }
    auto bytes = assemble(members, dos_time_utc(now));
    if (!bytes) return unexpected(archive.string() + ": " + bytes.error());
    return bytes;
}

Expected<std::uint64_t, std::string> write_mod_package_at(const fs::path& archive, const Meta& meta,
                                                          std::span<const PackageContainer> containers,
                                                          const std::optional<fs::path>& readme,
                                                          const SigningInput* signing, std::time_t now) {
    // A readme that cannot be read is left out, and the package is still made.
    std::optional<std::string> readme_bytes;
    if (readme) {
        auto read = platform::read_file(*readme);
        if (read) readme_bytes = std::move(*read);
    }
    auto bytes = mod_package_bytes(archive, meta, containers, readme_bytes, signing, now);
    if (!bytes) return unexpected(std::move(bytes.error()));
    if (auto written = platform::write_file_atomic(archive, *bytes, 0644); !written)
        return unexpected(std::move(written.error()));

    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0) return unexpected(platform::path_error_text(archive, errno));
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace brundax::app
