#pragma once
// The result encoders: one per record, one per list of records and one per
// plain result (nothing, count, text, optional text, bytes). Each writes its
// value in one pass into the writer's buffer by the command results' rules:
// compact JSON, every member in its fixed order and always present, null for an
// absent optional value, [] for an empty list, integers as plain unsigned
// decimals. Encoding never fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "brundax/app/json_writer.hpp"
#include "brundax/app/records.hpp"

namespace brundax::app {

// The result of a command that gives nothing: encodes as null.
struct Nothing {};

void write_json(JsonWriter& w, Nothing);
void write_json(JsonWriter& w, std::uint64_t count);
void write_json(JsonWriter& w, const std::string& text);
void write_json(JsonWriter& w, const std::vector<unsigned char>& bytes);  // list of numbers 0..255
void write_json(JsonWriter& w, const std::vector<std::string>& texts);

void write_json(JsonWriter& w, const GroupEntry& v);
void write_json(JsonWriter& w, const TagEntry& v);
void write_json(JsonWriter& w, const TagRefValue& v);
void write_json(JsonWriter& w, const FieldNode& v);
void write_json(JsonWriter& w, const TagView& v);
void write_json(JsonWriter& w, const FieldChange& v);
void write_json(JsonWriter& w, const TagLink& v);
void write_json(JsonWriter& w, const DirNode& v);
void write_json(JsonWriter& w, const TextureEntry& v);
void write_json(JsonWriter& w, const SoundEntry& v);
void write_json(JsonWriter& w, const TexturePreview& v);
// What a PNG's data URL starts with; the bytes follow in standard Base64.
inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";
// The same preview with its PNG given as bytes (v.png is not read): the data
// URL is written straight into the answer.
void write_json(JsonWriter& w, const TexturePreview& v, std::span<const std::uint8_t> png);
void write_json(JsonWriter& w, const TextureSwapResult& v);
void write_json(JsonWriter& w, const SoundInfo& v);
void write_json(JsonWriter& w, const SoundEvent& v);
void write_json(JsonWriter& w, const SoundView& v);
void write_json(JsonWriter& w, const PlaybackCut& v);
void write_json(JsonWriter& w, const PlaybackSource& v);
void write_json(JsonWriter& w, const Meta& v);
void write_json(JsonWriter& w, const EditView& v);
void write_json(JsonWriter& w, const TagChanges& v);
void write_json(JsonWriter& w, const TextureChange& v);
void write_json(JsonWriter& w, const ProjectStatus& v);
void write_json(JsonWriter& w, const ExportSummary& v);
void write_json(JsonWriter& w, const TestDeploySummary& v);
void write_json(JsonWriter& w, const SigningStatus& v);
void write_json(JsonWriter& w, const InstallSummary& v);
void write_json(JsonWriter& w, const DetectedInstall& v);
void write_json(JsonWriter& w, const SourceFileView& v);
void write_json(JsonWriter& w, const ScriptDecl& v);
void write_json(JsonWriter& w, const GlobalDecl& v);
void write_json(JsonWriter& w, const ScriptsView& v);
void write_json(JsonWriter& w, const ScriptDiagnostic& v);
void write_json(JsonWriter& w, const CompileReport& v);
void write_json(JsonWriter& w, const LiveStatus& v);
void write_json(JsonWriter& w, const PokeResult& v);
void write_json(JsonWriter& w, const HubStatus& v);
void write_json(JsonWriter& w, const LinkStart& v);
void write_json(JsonWriter& w, const LinkPoll& v);
void write_json(JsonWriter& w, const Finding& v);
void write_json(JsonWriter& w, const PublishResult& v);

// Writes the elements of `list` into the open array, in the order given, while
// the answer stays within its budget with `tail` bytes to spare after an
// element that others follow, one (the closing bracket) after the last: an
// element that passes it is taken back, as it was written, and the list ends
// before it. Gives how many were written.
template <class T>
std::size_t write_elements(JsonWriter& w, const std::vector<T>& list, std::uint64_t tail) {
    std::size_t written = 0;
    for (const T& item : list) {
        const JsonWriter::Mark before = w.mark();
        write_json(w, item);
        if (!w.within_budget(written + 1 < list.size() ? tail : 1)) {
            w.back_to(before);
            break;
        }
        ++written;
    }
    return written;
}

// A list of records, in the order given, as far as the answer's budget goes
// (the record that holds the list says how many there are where that matters:
// a block's `count`, a tree's `node_count`, a status's counts).
template <class T>
void write_json(JsonWriter& w, const std::vector<T>& list) {
    w.begin_array();
    write_elements(w, list, 1);
    w.end_array();
}

// What a list answer keeps free for its end: a comma, a count of up to 20
// digits and the closing bracket.
inline constexpr std::uint64_t kListingTail = 22;

// A list answer: its elements while the answer stays within its budget, and
// when some were left out, their number as the list's last element (a number,
// where every element is a record or a text).
template <class T>
void write_listing(JsonWriter& w, const std::vector<T>& list) {
    w.begin_array();
    const std::size_t written = write_elements(w, list, kListingTail);
    if (written < list.size()) w.uint(list.size() - written);
    w.end_array();
}

template <class T>
inline constexpr bool kIsListing = false;
template <class T>
inline constexpr bool kIsListing<std::vector<T>> = !std::is_same_v<T, unsigned char>;

// An optional result (optional text, optional record): null when absent.
template <class T>
void write_json(JsonWriter& w, const std::optional<T>& v) {
    if (v) write_json(w, *v);
    else w.null();
}

// The whole answer text of one result, within `budget` bytes: a list answer
// is cut there and ends with the number of entries left out, a list inside a
// record is cut there.
template <class T>
std::string to_json(const T& value, std::uint64_t budget = kAnswerBytes) {
    std::string out;
    JsonWriter w(out, budget);
    if constexpr (kIsListing<T>) write_listing(w, value);
    else write_json(w, value);
    return out;
}

}  // namespace brundax::app
