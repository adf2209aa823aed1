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

// A list of records, in the order given.
template <class T>
void write_json(JsonWriter& w, const std::vector<T>& list) {
    w.begin_array();
    for (const T& item : list) write_json(w, item);
    w.end_array();
}

// An optional result (optional text, optional record): null when absent.
template <class T>
void write_json(JsonWriter& w, const std::optional<T>& v) {
    if (v) write_json(w, *v);
    else w.null();
}

// The whole answer text of one result.
template <class T>
std::string to_json(const T& value) {
    std::string out;
    JsonWriter w(out);
    write_json(w, value);
    return out;
}

}  // namespace brundax::app
