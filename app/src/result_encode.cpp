/*
 * Encodes the app's result structs as JSON through a JsonWriter. Each struct has a write_json
 * overload that opens an object, writes its members in a fixed order and closes it; nested values
 * and lists are reached through further overloads, by way of list_member and optional_member. The
 * writer is the only state passed along, so the order of the calls is the order of the output, and
 * a name must be followed by exactly one value. The key strings are separate from the C++ field
 * names: renaming a field leaves the JSON as it is, while changing a string changes what readers
 * see.
 */
#include "brundax/app/result_encode.hpp"

#include <algorithm>
#include <charconv>

namespace brundax::app {

// The names are string literals, so the caller may keep the pointer and must not free it.
const char* node_kind_name(NodeKind k) {
    switch (k) {
        case NodeKind::Field: return "field";
        case NodeKind::Struct: return "struct";
        case NodeKind::Block: return "block";
        case NodeKind::Element: return "element";
        case NodeKind::Array: return "array";
    }
    // Reached only by a value outside the cases above. The switch has no default label, which lets
    // a compiler warn when a new enumerator has no case.
    return "field";
}

namespace {

// Writes the key even for an empty list, so a reader finds the member in either case. The element
// type selects the write_json overload.
template <class T>
void list_member(JsonWriter& w, std::string_view key, const std::vector<T>& list) {
    w.name(key);
    write_json(w, list);
}

// The name goes out before the value is looked at, so the key is present whether or not `v` holds
// anything.
template <class T>
void optional_member(JsonWriter& w, std::string_view key, const std::optional<T>& v) {
    w.name(key);
    write_json(w, v);
}

// Doubles go through the writer's number call rather than a write_json overload. An empty optional
// becomes null, which keeps an unknown value apart from a real 0.
void optional_double(JsonWriter& w, std::string_view key, const std::optional<double>& v) {
    w.name(key);
    if (v) w.number(*v);
    else w.null();
}

}  // namespace

void write_json(JsonWriter& w, Nothing) { w.null(); }
void write_json(JsonWriter& w, std::uint64_t count) { w.uint(count); }
void write_json(JsonWriter& w, const std::string& text) { w.string(text); }

// Writes the bytes as decimal numbers, so {1, 20, 255} becomes [1,20,255]. The digits go straight
// into the writer's buffer, which is why this loop places the commas itself.
void write_json(JsonWriter& w, const std::vector<unsigned char>& bytes) {
    std::string& out = w.begin_array().buffer();
    // A byte takes at most three digits and a comma, hence four characters each, and one more for
    // the closing bracket. The loop then appends without moving the buffer.
    out.reserve(out.size() + bytes.size() * 4 + 1);
    bool first = true;
    for (unsigned char b : bytes) {
        if (!first) out.push_back(',');
        first = false;
        char buf[4];
        // The largest value, 255, needs three of the four characters, so the conversion cannot
        // fail and its error code is not looked at. No terminator is written; r.ptr marks the end
        // of the digits.
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(b));
        out.append(buf, r.ptr);
    }
    w.end_array();
}

// The brackets are written here; write_elements fills in what stands between them.
void write_json(JsonWriter& w, const std::vector<std::string>& texts) {
    w.begin_array();
    write_elements(w, texts, 1);
    w.end_array();
}

void write_json(JsonWriter& w, const GroupEntry& v) {
    w.begin_object().member("group", v.group).member("four_cc", v.four_cc).member("count", v.count).end_object();
}

// The key is "short" but the field is short_name, since `short` is a C++ keyword.
void write_json(JsonWriter& w, const TagEntry& v) {
    w.begin_object()
        .member("index", v.index)
        .member("group", v.group)
        .member("path", v.path)
        .member("short", v.short_name)
        .member("size", v.size)
        .end_object();
}

void write_json(JsonWriter& w, const TagRefValue& v) {
    w.begin_object().member("group", v.group).member("path", v.path).end_object();
}

// A node's own members come before its children, so a reader that streams the text knows the kind
// and type of a node before its nested list begins.
void write_json(JsonWriter& w, const FieldNode& v) {
    w.begin_object()
        .member("kind", node_kind_name(v.kind))
        .member("name", v.name)
        .member("type", v.type)
        .member("offset", v.offset)
        .member("size", v.size)
        .member("value", v.value);
    optional_member(w, "reference", v.reference);
    // Stands in for a node without options, so that "options" is a list for every node and not
    // sometimes null. Being static, it is built once and shared by all nodes.
    static const std::vector<std::string> no_options;
    list_member(w, "options", v.options ? *v.options : no_options);
    list_member(w, "selected", v.selected);
    w.member("block", v.block).member("max_count", v.max_count).member("count", v.count);
    list_member(w, "children", v.children);
    w.end_object();
}

void write_json(JsonWriter& w, const TagView& v) {
    // A field node takes about 200 bytes; growing once up front spares the
    // repeated copies of a buffer that may reach tens of megabytes.
    std::string& out = w.buffer();
    // The count is capped at 1,000,000 nodes, which limits this reservation to about 200 MB
    // whatever node_count says; a longer text still grows the buffer as needed. Three nodes
    // reserve 512 + 600 = 1112 bytes beyond what the buffer already holds. The minimum is taken in
    // 64 bits, before the cast could cut the count.
    out.reserve(out.size() + 512 + static_cast<std::size_t>(std::min<std::uint64_t>(v.node_count, 1'000'000)) * 200);
    w.begin_object()
        .member("path", v.path)
        .member("group", v.group)
        .member("four_cc", v.four_cc)
        .member("version", v.version)
        .member("chunk_size", v.chunk_size)
        .member("data_size", v.data_size)
        .member("data_exact", v.data_exact)
        .member("error", v.error)
        .member("node_count", v.node_count);
    list_member(w, "edited", v.edited);
    // The field tree goes last, after the summary members and the error.
    list_member(w, "fields", v.fields);
    w.end_object();
}

void write_json(JsonWriter& w, const FieldChange& v) {
    w.begin_object()
        .member("path", v.path)
        .member("type", v.type)
        .member("before", v.before)
        .member("after", v.after)
        .member("changed_bytes", v.changed_bytes)
        .end_object();
}

void write_json(JsonWriter& w, const TagLink& v) {
    w.begin_object()
        .member("package", v.package)
        .member("kind", v.kind)
        .member("index", v.index)
        .member("label", v.label)
        .end_object();
}

void write_json(JsonWriter& w, const DirNode& v) {
    w.begin_object()
        .member("name", v.name)
        .member("path", v.path)
        .member("kind", v.kind)
        .member("index", v.index)
        .member("size", v.size)
        .member("children", v.children)
        .end_object();
}

void write_json(JsonWriter& w, const TextureEntry& v) {
    w.begin_object().member("index", v.index).member("path", v.path).member("size", v.size).end_object();
}

void write_json(JsonWriter& w, const SoundEntry& v) {
    w.begin_object()
        .member("index", v.index)
        .member("path", v.path)
        .member("language", v.language)
        .member("size", v.size)
        .member("event", v.event)
        .end_object();
}

namespace {

// A texture preview, its `png` member written by `png`.
template <class Png>
void write_texture_preview(JsonWriter& w, const TexturePreview& v, Png&& png) {
    // Shared by both preview overloads, so their answers have the same members in the same order
    // and differ only in where the picture comes from.
    w.begin_object()
        .member("path", v.path)
        .member("width", v.width)
        .member("height", v.height)
        .member("format", v.format)
        .member("mip", v.mip)
        .member("num_mips", v.num_mips)
        .name("png");
    // The name "png" is already written, so the callable must write exactly one value: none, or
    // two, would break the object.
    png();
    w.member("unsupported", v.unsupported).member("replaced", v.replaced).end_object();
}

}  // namespace

// Takes the picture from v.png, which is already text.
void write_json(JsonWriter& w, const TexturePreview& v) {
    write_texture_preview(w, v, [&] { w.string(v.png); });
}

// Takes the picture as raw PNG bytes and encodes them straight into the output, so no separate
// base64 string is built. v.png is not read here; a caller that has filled only that field needs
// the other overload.
void write_json(JsonWriter& w, const TexturePreview& v, std::span<const std::uint8_t> png) {
    // Room for the whole answer at once: the members after the data URL must
    // not make a buffer of many MiB move.
    std::string& out = w.buffer();
    const std::size_t texts = v.path.size() + v.format.size() + (v.unsupported ? v.unsupported->size() : 0);
    out.reserve(out.size() + 256 + 6 * texts + (png.size() + 2) / 3 * 4);
    write_texture_preview(w, v, [&] { w.base64_string(kPngDataUrlPrefix, png); });
}

void write_json(JsonWriter& w, const TextureSwapResult& v) {
    w.begin_object()
        .member("mips", v.mips)
        .member("changed", v.changed)
        .member("payload", v.payload)
        .member("error", v.error)
        .member("png", v.png)
        .member("warning", v.warning)
        .end_object();
}

void write_json(JsonWriter& w, const SoundInfo& v) {
    w.begin_object()
        .member("codec", v.codec)
        .member("format_tag", v.format_tag)
        .member("channels", v.channels)
        .member("sample_rate", v.sample_rate)
        .member("avg_bytes_per_sec", v.avg_bytes_per_sec)
        .member("sample_count", v.sample_count);
    // The chain stops here because optional_double is a free function and not a member of the
    // writer. The writer keeps its place, so the next statement goes on in the same object.
    optional_double(w, "duration_secs", v.duration_secs);
    w.member("data_size", v.data_size);
    list_member(w, "chunks", v.chunks);
    w.end_object();
}

void write_json(JsonWriter& w, const SoundEvent& v) {
    w.begin_object().member("name", v.name).member("package", v.package);
    list_member(w, "sources", v.sources);
    w.end_object();
}

void write_json(JsonWriter& w, const SoundView& v) {
    w.begin_object().member("path", v.path).member("language", v.language).member("size", v.size);
    optional_member(w, "info", v.info);
    w.member("error", v.error);
    list_member(w, "events", v.events);
    w.end_object();
}

// played_secs is always a number, while full_secs is null when the full length is not known.
void write_json(JsonWriter& w, const PlaybackCut& v) {
    w.begin_object().name("played_secs").number(v.played_secs);
    optional_double(w, "full_secs", v.full_secs);
    w.end_object();
}

void write_json(JsonWriter& w, const PlaybackSource& v) {
    w.begin_object().member("src", v.src).member("via", v.via).member("bytes", v.bytes);
    optional_member(w, "cut", v.cut);
    w.end_object();
}

void write_json(JsonWriter& w, const Meta& v) {
    w.begin_object()
        .member("schema_version", v.schema_version)
        .member("name", v.name)
        .member("slug", v.slug)
        .member("version", v.version)
        .member("summary", v.summary)
        .end_object();
}

void write_json(JsonWriter& w, const EditView& v) {
    w.begin_object()
        .member("field", v.field)
        .member("value", v.value)
        .member("before", v.before)
        .member("stale", v.stale)
        .end_object();
}

// edit_count is written as the struct holds it and is not taken from the length of `edits`, so
// whoever fills the struct must set both.
void write_json(JsonWriter& w, const TagChanges& v) {
    w.begin_object().member("group", v.group).member("tag", v.tag).member("index", v.index);
    list_member(w, "edits", v.edits);
    w.member("edit_count", v.edit_count).end_object();
}

void write_json(JsonWriter& w, const TextureChange& v) {
    w.begin_object().member("path", v.path).member("index", v.index).member("bytes", v.bytes).end_object();
}

void write_json(JsonWriter& w, const ProjectStatus& v) {
    // `meta` is a nested object: the chain ends on its name, and the Meta overload has to run next
    // to supply the value.
    w.begin_object().member("root", v.root).name("meta");
    write_json(w, v.meta);
    list_member(w, "changes", v.changes);
    list_member(w, "textures", v.textures);
    list_member(w, "test_files", v.test_files);
    list_member(w, "warnings", v.warnings);
    // These totals come from the struct as well; nothing here compares them with the lists above.
    w.member("tag_count", v.tag_count)
        .member("edit_count", v.edit_count)
        .member("texture_count", v.texture_count)
        .member("test_file_count", v.test_file_count)
        .end_object();
}

void write_json(JsonWriter& w, const ExportSummary& v) {
    w.begin_object().member("archive", v.archive).member("size", v.size);
    list_member(w, "containers", v.containers);
    // The field is called signed_ because `signed` is a C++ keyword; the JSON key has no
    // underscore.
    w.member("chunk_count", v.chunk_count)
        .member("resized", v.resized)
        .member("signed", v.signed_)
        .member("signer_fingerprint", v.signer_fingerprint);
    list_member(w, "warnings", v.warnings);
    w.end_object();
}

void write_json(JsonWriter& w, const TestDeploySummary& v) {
    w.begin_object();
    list_member(w, "files", v.files);
    w.member("resized", v.resized);
    list_member(w, "warnings", v.warnings);
    w.end_object();
}

void write_json(JsonWriter& w, const SigningStatus& v) {
    w.begin_object()
        .member("fingerprint", v.fingerprint)
        .member("registered", v.registered)
        .member("label", v.label)
        .end_object();
}

void write_json(JsonWriter& w, const InstallSummary& v) {
    w.begin_object()
        .member("groups", v.groups)
        .member("tags", v.tags)
        .member("decoder", v.decoder)
        .member("paks", v.paks)
        .end_object();
}

void write_json(JsonWriter& w, const DetectedInstall& v) {
    w.begin_object().member("paks", v.paks).member("oodle", v.oodle).member("note", v.note).end_object();
}

void write_json(JsonWriter& w, const SourceFileView& v) {
    w.begin_object().member("name", v.name).member("text", v.text).member("lines", v.lines).member("bytes", v.bytes);
    list_member(w, "flags", v.flags);
    w.end_object();
}

void write_json(JsonWriter& w, const ScriptDecl& v) {
    w.begin_object().member("name", v.name).member("kind", v.kind).member("return_type", v.return_type);
    list_member(w, "parameters", v.parameters);
    w.member("file", v.file).member("line", v.line).end_object();
}

void write_json(JsonWriter& w, const GlobalDecl& v) {
    w.begin_object()
        .member("name", v.name)
        .member("value_type", v.value_type)
        .member("initializer", v.initializer)
        .member("file", v.file)
        .member("line", v.line)
        .end_object();
}

// has_source and edited are copied from the view. Nothing here derives has_source from
// source_files, so the two agree only if the view was filled that way.
void write_json(JsonWriter& w, const ScriptsView& v) {
    w.begin_object().member("path", v.path);
    list_member(w, "source_files", v.source_files);
    list_member(w, "scripts", v.scripts);
    list_member(w, "globals", v.globals);
    list_member(w, "references", v.references);
    w.member("expressions", v.expressions)
        .member("datum_slots", v.datum_slots)
        .member("string_bytes", v.string_bytes)
        .member("has_source", v.has_source)
        .member("edited", v.edited)
        .end_object();
}

void write_json(JsonWriter& w, const ScriptDiagnostic& v) {
    w.begin_object().member("line", v.line).member("message", v.message).end_object();
}

// `ok` is a member of its own and is not worked out from `errors` being empty. Note that "scripts"
// and "globals" are plain members here, while ScriptsView writes lists under the same two keys, so
// a reader cannot treat the two objects alike.
void write_json(JsonWriter& w, const CompileReport& v) {
    w.begin_object().member("ok", v.ok);
    list_member(w, "errors", v.errors);
    list_member(w, "warnings", v.warnings);
    w.member("scripts", v.scripts)
        .member("globals", v.globals)
        .member("expressions", v.expressions)
        .member("tag_bytes", v.tag_bytes)
        .member("original_bytes", v.original_bytes);
    list_member(w, "dropped", v.dropped);
    w.end_object();
}

void write_json(JsonWriter& w, const LiveStatus& v) {
    w.begin_object().member("running", v.running).member("pid", v.pid).member("located", v.located).end_object();
}

void write_json(JsonWriter& w, const PokeResult& v) {
    w.begin_object()
        .member("was", v.was)
        .member("now", v.now)
        .member("scanned", v.scanned)
        .member("base", v.base)
        .end_object();
}

// has_key goes out in place of the key, so the receiver of this object does not get the key
// itself.
void write_json(JsonWriter& w, const HubStatus& v) {
    w.begin_object().member("base", v.base).member("has_key", v.has_key).member("username", v.username).end_object();
}

void write_json(JsonWriter& w, const LinkStart& v) {
    w.begin_object()
        .member("user_code", v.user_code)
        .member("verification_url", v.verification_url)
        .member("interval", v.interval)
        .member("expires_in", v.expires_in)
        .end_object();
}

void write_json(JsonWriter& w, const LinkPoll& v) {
    w.begin_object().member("status", v.status).member("username", v.username).end_object();
}

void write_json(JsonWriter& w, const Finding& v) {
    w.begin_object().member("level", v.level).member("code", v.code).member("message", v.message).end_object();
}

// The findings are written whatever the status says, so a reader can show them for a success as
// well as for a refusal.
void write_json(JsonWriter& w, const PublishResult& v) {
    w.begin_object().member("slug", v.slug).member("version", v.version).member("status", v.status);
    list_member(w, "findings", v.findings);
    w.member("url", v.url).end_object();
}

}  // namespace brundax::app
