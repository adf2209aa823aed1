#pragma once
// Filling a FileIndex with many paths: the folder part of the paths is hashed
// once per folder, and the hashes are worked out ahead of the inserts so that
// each insert's table slot can be fetched from memory before it is needed.

#include <ue_iostore/container.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace brundax::iostore {

class FileIndexFill {
public:
    explicit FileIndexFill(FileIndex& index) : index_(index) {}

    // Room for the files to come, so that the table does not move while they are added.
    void reserve(std::size_t files, std::size_t text_bytes) { index_.reserve(files, text_bytes); }
    // The folder of the following hash() calls.
    void folder(std::string_view folder);
    // The hash of the current folder followed directly by `name`.
    std::uint64_t hash(std::string_view name);
    // Fetches the table slot of a hash ahead of its add.
    void prefetch(std::uint64_t hash) const;
    // insert_or_assign(folder, name, index) with hash(name) worked out under that folder.
    void add(std::string_view folder, std::string_view name, std::uint64_t hash, std::uint32_t index) {
        index_.insert_hashed(folder, name, hash, index);
    }

private:
    FileIndex& index_;
    std::string_view folder_;
    std::uint64_t folder_hash_ = 0;
    bool plain_folder_ = true;
    std::string joined_;
};

}  // namespace brundax::iostore
