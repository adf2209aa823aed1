// The project files' strict readers under arbitrary bytes: no fault, nothing
// reads that holds a NUL byte (no JSON text does), what reads writes out in
// the files' own layout and reads back the same, and what the readers give (the
// records, or the message that refuses the file) is what a reader that checks
// a whole document of the file, member by member, gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "brundax/app/project.hpp"
#include "strict_json.hpp"

namespace {

using namespace brundax::app;
using Json = nlohmann::ordered_json;

// Names a value's kind in strict_json's own words, since the messages built from it are compared
// letter for letter.
std::string kind_of(const Json& v) {
    using strict_json::Kind;
    switch (v.type()) {
        case Json::value_t::null: return strict_json::kind_of(Kind::Null);
        case Json::value_t::boolean: return strict_json::kind_of(Kind::Boolean);
        case Json::value_t::string: return strict_json::kind_of(Kind::Text);
        case Json::value_t::array: return strict_json::kind_of(Kind::List);
        case Json::value_t::object: return strict_json::kind_of(Kind::Object);
        case Json::value_t::number_float: return strict_json::kind_of(Kind::Fraction);
        case Json::value_t::number_integer:
            // The parser stores plain non-negative integers as unsigned, so this case holds those
            // written with a minus sign; the test is still needed because "-0" arrives here with
            // value 0 and counts as a number, not a negative.
            return strict_json::kind_of(v.get<std::int64_t>() < 0 ? Kind::Negative : Kind::Number);
        default: return strict_json::kind_of(Kind::Number);
    }
}

// The reference: the whole file as a document, its members checked in order.
struct Reference {
    // Empty until a check fails; text() and list() read it to tell an absent optional member from
    // a missing required one.
    std::string error;

    // Keeps the first message only, and returns false so that a check can end with `return
    // fail(...)`.
    bool fail(std::string e) {
        if (error.empty()) error = std::move(e);
        return false;
    }
    // Gives a pointer into `obj`, or null when the key is absent, which is an error only if
    // `required`. A member that is present but null is returned like any other, so it fails the
    // caller's type check instead of passing as left out.
    const Json* member(const Json& obj, const std::string& where, const char* key, bool required) {
        auto it = obj.find(key);
        if (it != obj.end()) return &*it;
        if (required)
            fail(where.empty() ? "missing key \"" + std::string(key) + "\""
                               : where + ": missing key \"" + std::string(key) + "\"");
        return nullptr;
    }
    bool text(const Json& obj, const std::string& where, const char* key, bool required, std::string& out) {
        const Json* m = member(obj, where, key, required);
        // An absent optional member succeeds and leaves `out` at its default; a missing required
        // one has just set `error`.
        if (!m) return error.empty();
        if (!m->is_string()) return fail(strict_json::member(where, key) + " must be a string, not " + kind_of(*m));
        out = m->get<std::string>();
        return true;
    }
    bool top(const Json& doc, std::uint32_t& version) {
        if (!doc.is_object()) return fail("the file must hold one JSON object, not " + kind_of(doc));
        const Json* v = member(doc, "", "schema_version", true);
        if (!v) return false;
        // 4294967295 is the largest version taken; negative and fractional numbers already fail
        // the unsigned test, which must come before the value is read.
        if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 0xFFFFFFFFu)
            return fail("schema_version must be an unsigned 32-bit integer, not " + kind_of(*v));
        version = std::uint32_t(v->get<std::uint64_t>());
        return true;
    }
    // Reads a list of records whose members are all required strings, storing keys[j] in
    // fields[j]. Records read before a failure stay in `out`, so it is meaningful only on success.
    template <class T, std::size_t N>
    bool list(const Json& doc, const char* key, bool required, std::array<const char*, N> keys,
              std::array<std::string T::*, N> fields, std::vector<T>& out) {
        const Json* m = member(doc, "", key, required);
        if (!m) return error.empty();
        if (!m->is_array()) return fail(std::string(key) + " must be a list, not " + kind_of(*m));
        for (std::size_t i = 0; i < m->size(); ++i) {
            const std::string where = strict_json::element(key, i);
            const Json& e = (*m)[i];
            if (!e.is_object()) return fail(where + " must be an object, not " + kind_of(e));
            T record;
            for (std::size_t j = 0; j < N; ++j)
                if (!text(e, where, keys[j], true, record.*fields[j])) return false;
            out.push_back(std::move(record));
        }
        return true;
    }

    // The chain stops at the first failure, so its order decides which message a file with several
    // faults gets, wherever the members stand in the text. Unknown members are ignored.
    bool edits(const Json& doc, EditsFile& f) {
        return top(doc, f.schema_version) &&
               list<SavedEdit, 4>(doc, "edits", true, {"group", "tag", "field", "value"},
                                  {&SavedEdit::group, &SavedEdit::tag, &SavedEdit::field, &SavedEdit::value},
                                  f.edits) &&
               list<SavedScript, 2>(doc, "scripts", false, {"group", "tag"}, {&SavedScript::group, &SavedScript::tag},
                                    f.scripts) &&
               list<SavedTexture, 1>(doc, "textures", false, {"path"}, {&SavedTexture::path}, f.textures);
    }
    bool meta(const Json& doc, Meta& m) {
        return top(doc, m.schema_version) && text(doc, "", "name", true, m.name) &&
               text(doc, "", "slug", true, m.slug) && text(doc, "", "version", true, m.version) &&
               text(doc, "", "summary", false, m.summary);
    }
};

// Compares member by member; a field added to Meta has to be added here too, or a difference in it
// goes unnoticed.
bool same(const Meta& a, const Meta& b) {
    return a.schema_version == b.schema_version && a.name == b.name && a.slug == b.slug && a.version == b.version &&
           a.summary == b.summary;
}

}  // namespace

// Both parsers get the same text, and one document may satisfy both because extra members are
// ignored.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool nul = text.find('\0') != std::string_view::npos;

    auto edits = parse_edits_file(text);
    if (edits) {
        if (nul) std::abort();
        auto again = parse_edits_file(render_edits_file(*edits));
        if (!again || !(*again == *edits)) std::abort();
    }
    auto meta = parse_meta(text);
    if (meta) {
        if (nul) std::abort();
        auto again = parse_meta(render_meta(*meta));
        if (!again || !same(*again, *meta)) std::abort();
        (void)validate_meta(*meta);
    }

    // A file that is strict JSON: the same records, or the same message, as the reference.
    auto strict = strict_json::read(text, 0, [](const strict_json::Value&) { return true; });
    if (!strict) {
        // Text that fails as JSON must be refused by both parsers with the strict reader's own
        // message, ahead of any member check. The errors are read only once neither result holds a
        // value.
        if (edits || meta || edits.error() != strict.error() || meta.error() != strict.error()) std::abort();
        return 0;
    }
    // This parse throws on bad text and nothing catches it, so the run also stops if the strict
    // reader accepts something that is not JSON.
    const Json doc = Json::parse(text.begin(), text.end());
    Reference edits_ref;
    EditsFile f;
    // When the reference accepts, the parser must give equal records; when it refuses, the parser
    // must refuse with the same message.
    if (edits_ref.edits(doc, f) ? !edits || !(*edits == f) : edits || edits.error() != edits_ref.error) std::abort();
    // A fresh Reference is needed because fail() would keep a message left over from the edits
    // check.
    Reference meta_ref;
    Meta m;
    if (meta_ref.meta(doc, m) ? !meta || !same(*meta, m) : meta || meta.error() != meta_ref.error) std::abort();
    return 0;
}
