/*
 * Describes a small made-up installation in memory and leaves writing it out to the caller.
 * sample_install_spec gathers containers and archives, and gives each tag two files: its bytes,
 * and a package that names the assets it links to. Tag bytes come from a schema and a set of
 * values that meet by field name, so a name has to be spelt alike in both. Filler payloads come
 * from seeded noise, and generated paths come from loop counters, so nothing depends on the time
 * or the machine. The optional extras are built last, but the fixed containers are then put in
 * front of them.
 */
#include "brundax/sample/sample_install.hpp"

#include <array>
#include <string_view>
#include <tuple>

#include "brundax/hsc/corpus.hpp"
#include "brundax_testkit/scenario_builder.hpp"
#include "brundax_testkit/tag_builder.hpp"
#include "testkit/wwise_media.hpp"
#include "wwise_audio/codebooks.hpp"
#include "sample_textures.hpp"

namespace brundax::sample {

using namespace brundax::testkit;

namespace {

// Cuts the text to size - 1 characters so that at least one zero always ends it, then fills with
// zeros. "Assault Rifle" at size 32 gives 13 characters and 19 zeros. The size must be at least 1,
// because size - 1 would wrap at 0.
Bytes fixed_text(std::string_view text, std::size_t size) {
    Bytes b = bytes_of(text.substr(0, size - 1));
    b.resize(size, 0);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) append(out, p);
    return out;
}

// A vehicle, a biped or any other small tag: a few numbers and one reference.
struct SmallTag {
    // The four-character code, such as "vehi". It is written into the tag and also names its root
    // struct, "vehi_definition".
    std::string_view group;
    float speed = 1.0f;
    std::string_view count_field;  // a short integer: seats, grenades
    std::int16_t count = 1;
    std::string_view ref_field;  // the tag reference: a driver, a weapon
    std::string_view ref_group, ref_path;
    std::string_view display_name;
};

// The count and reference fields are named by the caller, so one function serves vehicles, bipeds
// and generated tags. Each name goes into the schema and again into the values, and the two must
// agree.
Bytes small_tag(const SmallTag& t) {
    TagSchema s;
    const std::uint32_t kinds = s.add_options({"light", "medium", "heavy"});
    s.add_struct(std::string(t.group) + "_definition",
                 {field("speed", "real"), field(std::string(t.count_field), "short integer"),
                  field("weight class", "short enum", kinds), field(std::string(t.ref_field), "tag reference"),
                  field("display name", "string id")});
    TagBuilder b(s);
    b.group = std::string(t.group);
    StructValue v;
    v.set("speed", FixedValue{f32_bytes(t.speed)});
    v.set(std::string(t.count_field), FixedValue{u16_bytes(std::uint16_t(t.count))});
    // An index into the options added above, counted from 0, so 1 is "medium".
    v.set("weight class", FixedValue{u16_bytes(1)});
    v.set(std::string(t.ref_field), TagRefValue{std::string(t.ref_group), std::string(t.ref_path)});
    v.set("display name", StringIdValue{std::string(t.display_name)});
    return b.build(v);
}

// Writes the compiled form of the script by hand, as a list of linked nodes, next to the source
// text it stands for. The two are not derived from each other, so a change to one needs the same
// change in the other.
Bytes scenario_tag() {
    ScenarioScripts s;
    // Without a corpus both name lists stay empty and type() answers 0 for every name, so the tag
    // is still built.
    if (const hsc::ScriptCorpus* corpus = hsc::script_corpus()) {
        s.value_type_names = corpus->value_types;
        s.script_kind_names = corpus->script_types;
    }
    // A type is stored as its position in the corpus list, so the numbers follow the corpus
    // instead of being fixed here. An unknown name gives 0.
    auto type = [&](std::string_view name) -> std::uint16_t {
        for (std::size_t i = 0; i < s.value_type_names.size(); ++i)
            if (s.value_type_names[i] == name) return std::uint16_t(i);
        return 0;
    };
    // Nodes refer to this table by byte offset: "begin" is at 1, "sleep" at 7, "print" at 13, "hi"
    // at 19, "g_ready" at 22 and "30" at 30. The literal is split before "30" because "\030" would
    // be read as one octal escape. The length is passed because the text holds zeros, and a plain
    // C string would end at the first one.
    std::string strings(
        "\0begin\0sleep\0print\0hi\0g_ready\0"
        "30\0",
        33);
    s.string_data.assign(strings.begin(), strings.end());
    // A node's handle carries its salt in the high half and its position in the low half: h(2) is
    // 0xE3750002.
    auto h = [](std::uint16_t i) { return (std::uint32_t(0xE373 + i) << 16) | i; };
    // The position in this list must equal the index given to h(), and the first argument must
    // rise in step from 0xE373, so a node put in the middle means renumbering those after it. The
    // tree reads: node 0 is the begin call and leads to its name, node 1; that links to the sleep
    // call, node 2, which links to the print call, node 5. Nodes 3 and 4 are "sleep" and 30, nodes
    // 6 and 7 are "print" and "hi".
    s.datums = {
        scenario_datum(0xE373, 0, type("void"), 8, 0xFFFFFFFF, 0, h(1), 1),
        scenario_datum(0xE374, 0, type("function_name"), 9, h(2), 1, 0, 1),
        scenario_datum(0xE375, 22, type("void"), 8, h(5), 0, h(3), 2),
        scenario_datum(0xE376, 22, type("function_name"), 9, h(4), 7, 0, 2),
        scenario_datum(0xE377, 7, type("short"), 9, 0xFFFFFFFF, 30, 30, 2),
        scenario_datum(0xE378, 49, type("void"), 8, 0xFFFFFFFF, 0, h(6), 3),
        scenario_datum(0xE379, 49, type("function_name"), 9, h(7), 13, 0, 3),
        scenario_datum(0xE37A, 9, type("string"), 9, 0xFFFFFFFF, 19, 0, 3),
        scenario_datum(0xE37B, 5, type("boolean"), 9, 0xFFFFFFFF, 0, 1, 5),
    };
    // The script starts at node 0. Node 8 stands outside that tree and is the initial value of the
    // global below.
    s.scripts = {{"intro", 0, type("void"), h(0), {}}};
    s.globals = {{"g_ready", type("boolean"), h(8)}};
    std::string text = "(global boolean g_ready true)\n\n(script startup intro\n\t(sleep 30)\n\t(print \"hi\"))\n";
    // The terminating zero is part of the stored source, so it has to be added before the bytes
    // are copied.
    text.push_back('\0');
    s.source_files = {{"intro_mission", Bytes(text.begin(), text.end()), 0}};
    s.references = {"objects\\weapons\\rifle"};
    return build_scenario_tag(s);
}

// A RIFF/WAVE file of `samples` 16-bit mono samples at 48 kHz.
Bytes wave_file(std::uint32_t samples, std::uint64_t seed) {
    // Two bytes a sample: 2400 samples give 4800 bytes, which play for 50 ms.
    const Bytes pcm = noise(std::size_t(samples) * 2, seed);
    Bytes fmt;
    // PCM, one channel, 48000 samples a second, 96000 bytes a second, 2 bytes a frame, 16 bits a
    // sample. The byte rate is the sample rate times the frame size, so these values change
    // together.
    put_u16(fmt, 1);
    put_u16(fmt, 1);
    put_u32(fmt, 48000);
    put_u32(fmt, 96000);
    put_u16(fmt, 2);
    put_u16(fmt, 16);
    Bytes out = bytes_of("RIFF");
    // The RIFF size leaves out its own 8-byte header: "WAVE" (4), the fmt header (8) and body
    // (16), the data header (8) and the samples. For 2400 samples that is 4836, in a file of 4844
    // bytes.
    put_u32(out, std::uint32_t(4 + 8 + fmt.size() + 8 + pcm.size()));
    append(out, bytes_of("WAVEfmt "));
    put_u32(out, std::uint32_t(fmt.size()));
    append(out, fmt);
    append(out, bytes_of("data"));
    put_u32(out, std::uint32_t(pcm.size()));
    append(out, pcm);
    return out;
}

// A Wwise event package: its name batch at byte 52, naming the media it plays
// ("Media/...wem") and the authored sources (".wav").
Bytes audio_event_package(const std::vector<std::string>& names) {
    // The batch is a count at 52, 12 zero bytes, 8 bytes per name from 68, 2 length bytes per
    // name, then all the characters without separators. With three names the lengths start at 92
    // and the text at 98.
    Bytes out(52, 0);
    put_u32(out, std::uint32_t(names.size()));
    append(out, Bytes(12, 0));
    for (std::size_t i = 0; i < names.size(); ++i) put_u64(out, 0x9E3779B97F4A7C15ull * (i + 1));
    for (const std::string& name : names) {
        // Lengths are stored high byte first with the top bit kept clear, so a name must be
        // shorter than 32768 bytes. A length of 300 is written as 0x01 0x2C.
        out.push_back(std::uint8_t((name.size() >> 8) & 0x7F));
        out.push_back(std::uint8_t(name.size() & 0xFF));
    }
    for (const std::string& name : names) append(out, bytes_of(name));
    return out;
}

// A real, playable Wwise Vorbis media file: two seconds of a decaying tone,
// encoded with libvorbisenc and repacked into the Wwise layout.
Bytes sample_vorbis_media() {
    auto made = make_wwise_vorbis({.channels = 1, .sample_rate = 16000, .quality = 0.2f, .frames = 32000, .seed = 2},
                                  wwise::aotuv_codebooks().bytes());
    // If encoding fails the result is empty, and the installation is still described, with an
    // empty media entry.
    return made ? made->wem : Bytes{};
}

// The values of a weapon tag that tell one weapon from another.
struct Weapon {
    // Stored in a fixed 32-byte field, so at most 31 characters are kept.
    std::string_view name;
    std::uint32_t flags;  // bits of automatic, silenced, heavy
    // An index into the "class" options of weapon_tag, in the order listed here.
    std::uint16_t weapon_class;  // rifle, pistol, launcher
    std::uint16_t rounds;
    std::uint32_t ammo;
    std::array<float, 2> spread;
    std::array<std::uint16_t, 2> range;
    std::string_view model;  // the path of its model tag
    std::string_view label;
    // The magazines: rounds, reload time and mode (semi, burst, auto) of each.
    std::vector<std::tuple<std::uint16_t, float, std::uint8_t>> magazines;
    float barrel_length, barrel_heat;
};

// Values are matched to the fields by position, so a new field in Weapon shifts what follows it
// here. 0b101 sets automatic and heavy, class 0 is "rifle", and the two magazines are 32 rounds in
// auto (2) and 60 in semi (0).
const Weapon kRifle{"Assault Rifle", 0b101, 0, 32, 600, {0.5f, 2.0f}, {2, 40}, "objects\\weapons\\rifle\\rifle",
                    "assault_rifle", {{32, 1.5f, 2}, {60, 2.25f, 0}}, 0.75f, 0.25f};
const Weapon kPistol{"Pistol", 0, 1, 12, 120, {0.2f, 1.0f}, {1, 25}, "objects\\weapons\\pistol\\pistol",
                     "pistol", {{12, 1.2f, 0}}, 0.2f, 0.1f};

// A weapon: one field of every kind of value, a block, a nested struct, an
// array and trailing sections.
Bytes weapon_tag(const Weapon& w) {
    // The root struct is declared before the structs it holds and defined after them, because its
    // fields refer to them by the indices the calls in between return.
    TagSchema s;
    const std::uint32_t root = s.declare_struct("weapon_definition");
    // The pad brings an element to 8 bytes: 2 for rounds, 4 for the reload time, 1 for the mode
    // and 1 of padding.
    const std::uint32_t magazine =
        s.add_struct("magazine", {field("rounds", "short integer"), field("reload time", "real"),
                                  field("mode", "char enum", s.add_options({"semi", "burst", "auto"})), pad(1)});
    const std::uint32_t magazines = s.add_block("weapon_magazines_block", magazine, 8);
    const std::uint32_t barrel =
        s.add_struct("barrel", {field("length", "real"), field("heat", "real fraction"), field("spin", "angle")});
    const std::uint32_t offset = s.add_struct("offset", {field("x", "real")});
    // The array has a fixed length of 4, so the value set for "offsets" below lists exactly four
    // elements.
    const std::uint32_t offsets = s.add_array(offset, 4);
    // The pads keep four-byte fields on four-byte offsets. The name takes 0 to 31, flags start at
    // 32 and class at 36, so pad(2) puts damage at 40; rounds at 44 and tick at 46 then need
    // pad(1) to put ammo at 48.
    s.define_struct(root, {
                              field("name", "string"),
                              field("flags", "long flags", s.add_options({"automatic", "silenced", "heavy"})),
                              field("class", "short enum", s.add_options({"rifle", "pistol", "launcher"})),
                              pad(2),
                              field("damage", "real"),
                              field("rounds", "short integer"),
                              field("tick", "char integer"),
                              pad(1),
                              field("ammo", "long integer"),
                              field("spread", "real bounds"),
                              field("aim", "real point 3d"),
                              field("tint", "real rgb color"),
                              field("glow", "argb color"),
                              field("range", "short integer bounds"),
                              field("code", "tag"),
                              field("magazine", "short block index"),
                              pad(2),
                              field("model", "tag reference"),
                              field("label", "string id"),
                              field("magazines", "block", magazines),
                              field("barrel", "struct", barrel),
                              field("offsets", "array", offsets),
                              field("blob", "data"),
                          });
    // The builder takes the schema only now that the root is defined. Values below are raw bytes
    // whose width must match the field's type.
    TagBuilder b(s);
    b.group = "weap";
    StructValue v;
    v.set("name", FixedValue{fixed_text(w.name, 32)});
    v.set("flags", FixedValue{u32_bytes(w.flags)});
    v.set("class", FixedValue{u16_bytes(w.weapon_class)});
    v.set("damage", FixedValue{f32_bytes(12.5f)});
    v.set("rounds", FixedValue{u16_bytes(w.rounds)});
    v.set("tick", FixedValue{u8_bytes(3)});
    v.set("ammo", FixedValue{u32_bytes(w.ammo)});
    v.set("spread", FixedValue{f32s_bytes({w.spread[0], w.spread[1]})});
    v.set("aim", FixedValue{f32s_bytes({0.1f, 0.2f, 0.3f})});
    v.set("tint", FixedValue{f32s_bytes({1.0f, 0.5f, 0.0f})});
    v.set("glow", FixedValue{Bytes{0x40, 0x80, 0xC0, 0xFF}});
    // The bounds are two shorts stored one after the other, lower first: 2 and 40 for the rifle.
    v.set("range", FixedValue{concat({u16_bytes(w.range[0]), u16_bytes(w.range[1])})});
    Bytes code;
    put_four_cc(code, "weap");
    v.set("code", FixedValue{code});
    v.set("magazine", FixedValue{u16_bytes(0)});
    v.set("model", TagRefValue{"hlmt", std::string(w.model)});
    v.set("label", StringIdValue{std::string(w.label)});
    // One element for each magazine the weapon lists, in order. The pad field has no name to set
    // and so gets no value.
    std::vector<StructValue> mags;
    for (const auto& [rounds, reload, mode] : w.magazines)
        mags.push_back(element({{"rounds", FixedValue{u16_bytes(rounds)}},
                                {"reload time", FixedValue{f32_bytes(reload)}},
                                {"mode", FixedValue{u8_bytes(mode)}}}));
    v.set("magazines", block(std::move(mags)));
    v.set("barrel", nested(element({{"length", FixedValue{f32_bytes(w.barrel_length)}},
                                    {"heat", FixedValue{f32_bytes(w.barrel_heat)}},
                                    {"spin", FixedValue{f32_bytes(0.0f)}}})));
    v.set("offsets",
          ArrayValue{{element({{"x", FixedValue{f32_bytes(1)}}}), element({{"x", FixedValue{f32_bytes(2)}}}),
                      element({{"x", FixedValue{f32_bytes(3)}}}), element({{"x", FixedValue{f32_bytes(4)}}})}});
    v.set("blob", DataValue{Bytes{0xDE, 0xAD, 0xBE, 0xEF}});
    return b.build(v);
}

}  // namespace

Bytes sample_weapon_tag() { return weapon_tag(kRifle); }

// Appends the name batch to a base package, then goes back to fill in the header, since the
// batch's offset and the total size are known only once the bytes are laid out. An empty import
// list still writes a count of 0 and the 12 zero bytes.
Bytes sample_tag_package(std::uint32_t bulk_size, const std::vector<std::string>& imports) {
    Bytes out = package_with_bulk_size(bulk_size, 64);
    const std::uint32_t batch_at = std::uint32_t(out.size());
    put_u32(out, std::uint32_t(imports.size()));
    Bytes sizes(12, 0);
    append(out, sizes);
    for (std::size_t i = 0; i < imports.size(); ++i) put_u64(out, 0x9E3779B97F4A7C15ull * (i + 1));
    for (const std::string& name : imports) {
        out.push_back(std::uint8_t((name.size() >> 8) & 0x7F));
        out.push_back(std::uint8_t(name.size() & 0xFF));
    }
    for (const std::string& name : imports) append(out, bytes_of(name));
    // Has to follow the last append, because it records the whole package's length.
    const std::uint32_t header_size = std::uint32_t(out.size());
    // Writes both numbers low byte first, the total size at 4 and the batch offset at 48: 0x0150
    // becomes 50 01 00 00.
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = std::uint8_t(header_size >> (8 * i));
        out[48 + i] = std::uint8_t(batch_at >> (8 * i));
    }
    return out;
}

InstallSpec sample_install_spec(const SampleOptions& options) {
    InstallSpec spec;
    ContainerSpec tags;
    tags.name = "pakchunk0-Windows";
    // Adds a tag and its package under the same path and group. The group here is the long name
    // used in paths ("vehicle"), while the bytes carry the four-character code ("vehi").
    auto add_tag = [&](ContainerSpec& c, std::string_view path, std::string_view group, Bytes bytes,
                       const std::vector<std::string>& imports) {
        // Taken before the bytes are moved away; the package must state the size of the tag it
        // belongs to.
        const std::uint32_t size = std::uint32_t(bytes.size());
        c.files.push_back(tag_file(path, group, std::move(bytes)));
        c.files.push_back(tag_package(path, group, sample_tag_package(size, imports)));
    };
    // An import of a tag is spelt "/Game/Tags/", its path, a hyphen and its long group name, so
    // renaming a tag means changing the imports that point at it. The rifle and the elite import
    // each other, which puts a cycle among the links.
    add_tag(tags, "objects/weapons/rifle", "weapon", sample_weapon_tag(),
            {"/Game/Tags/objects/vehicles/warthog-vehicle", "/Game/Textures/T_Rifle", "/Script/Engine",
             "/Game/Tags/characters/elite-biped"});
    add_tag(tags, "objects/weapons/pistol", "weapon", weapon_tag(kPistol), {"/Script/Engine"});
    add_tag(tags, "objects/vehicles/warthog", "vehicle",
            small_tag({"vehi", 24.0f, "seats", 3, "driver", "bipd", "characters\\elite", "warthog"}),
            {"/Game/Tags/characters/elite-biped"});
    add_tag(tags, "characters/elite", "biped",
            small_tag({"bipd", 1.0f, "grenades", 2, "weapon", "weap", "objects\\weapons\\rifle", "elite"}),
            {"/Game/Tags/objects/weapons/rifle-weapon", "/Game/Characters/T_Skin"});
    add_tag(tags, "levels/solo/intro/intro", "scenario", scenario_tag(),
            {"/Game/Tags/objects/weapons/rifle-weapon", "/Game/Tags/objects/vehicles/warthog-vehicle"});
    if (options.big_tag_bytes) {
        // A block of 16-byte elements that makes the tag about the asked size.
        TagSchema s;
        const std::uint32_t root = s.declare_struct("payload");
        const std::uint32_t point = s.add_struct(
            "point", {field("x", "real"), field("y", "real"), field("z", "real"), field("w", "long integer")});
        s.define_struct(root, {field("name", "string id"),
                               field("points", "block", s.add_block("points_block", point, 0x7FFFFFFF))});
        TagBuilder b(s);
        b.group = "blob";
        BlockValue points;
        // 2,800,000 bytes give 100,000 elements; a request below 28 bytes gives a tag with no
        // elements.
        points.elements.resize(options.big_tag_bytes / 28);  // 16 bytes and a 12-byte section each
        // Only "w" is set, to the element's own index, so that elements can be told apart.
        for (std::size_t i = 0; i < points.elements.size(); ++i)
            points.elements[i].set("w", FixedValue{u32_bytes(std::uint32_t(i))});
        StructValue v;
        v.set("name", StringIdValue{"big"});
        v.set("points", std::move(points));
        add_tag(tags, "objects/big/payload", "blob", b.build(v), {});
    }

    ContainerSpec media;
    media.name = "pakchunk1-Windows";
    add_sample_textures(media);
    // The .wem name in this event matches the English entry of the audio archive below; the two
    // must be changed together.
    media.files.push_back(audio_package(
        "Events/Play_Rifle_Fire",
        audio_event_package({"/Game/WwiseAudio/Media/English(US)/100018565", "Media/English(US)/100018565.wem",
                             "SFX\\Weapons\\rifle_fire_01.wav"})));

    PakSpec audio;
    audio.name = "pakchunk0-Windows";
    audio.entries.push_back(wwise_media("English(US)", "100018565.wem", sample_vorbis_media()));
    // Same file name as the English entry but other bytes, so the name alone does not tell the two
    // apart; the language does.
    audio.entries.push_back(wwise_media("French(France)", "100018565.wem", make_wwise_pcm(1, 16000, 4790, 3)));
    audio.entries.push_back(wwise_media("", "200.wem", wave_file(2400, 13), true));
    audio.entries.push_back(wwise_bank("Init.bnk", noise(300, 14)));

    if (options.extra_tags) {
        // Many small tags over twenty groups, each with its package, as a large game has.
        static const char* const kGroups[] = {"weap", "vehi", "bipd", "proj", "effe", "jpt!", "snd!",
                                              "bitm", "mode", "coll", "phmo", "shdr", "scen", "mach",
                                              "ctrl", "eqip", "garb", "item", "ligh", "foot"};
        // One tag and one package serve every generated path, so the group in the path varies
        // while the bytes stay those of "gen_".
        const Bytes small =
            small_tag({"gen_", 1.0f, "seats", 1, "driver", "weap", "objects\\weapons\\rifle", "gen__name"});
        const Bytes package = sample_tag_package(std::uint32_t(small.size()), {"/Script/Engine"});
        ContainerSpec bulk;
        bulk.name = "pakchunk2-Windows";
        bulk.files.reserve(options.extra_tags * 2);
        for (std::size_t i = 0; i < options.extra_tags; ++i) {
            // Item 1234 becomes "generated/area34/set1/item1234", with group "ctrl" (1234 % 20 is
            // 14). The full counter at the end keeps the paths unique.
            const std::string path = "generated/area" + std::to_string(i % 50) + "/set" + std::to_string(i / 1000) +
                                     "/item" + std::to_string(i);
            const char* group = kGroups[i % std::size(kGroups)];
            bulk.files.push_back(tag_file(path, group, small));
            bulk.files.push_back(tag_package(path, group, package));
        }
        spec.containers.push_back(std::move(bulk));
    }
    if (options.extra_textures) {
        ContainerSpec tex;
        tex.name = "pakchunk3-Windows";
        const Bytes pkg = noise(128, 21), blk = noise(256, 22);
        // All generated textures share the two payloads; number 45 goes to "Set5" as "T_Gen45".
        for (std::size_t i = 0; i < options.extra_textures; ++i) {
            const std::string path =
                "Environments/Set" + std::to_string(i % 40) + "/Textures/T_Gen" + std::to_string(i);
            tex.files.push_back(texture_package(path, pkg));
            tex.files.push_back(texture_bulk(path, blk));
        }
        spec.containers.push_back(std::move(tex));
    }
    if (options.extra_sounds) {
        PakSpec more;
        more.name = "pakchunk1-Windows";
        const Bytes wem = noise(64, 31);
        // Every third sound, starting with 300000.wem, has no language, and the others are
        // English.
        for (std::size_t i = 0; i < options.extra_sounds; ++i)
            more.entries.push_back(
                wwise_media(i % 3 == 0 ? "" : "English(US)", std::to_string(300000 + i) + ".wem", wem));
        spec.paks.push_back(std::move(more));
    }
    // Each insert goes to the front, so media goes first and tags second to end up as tags, media,
    // generated tags, generated textures.
    spec.containers.insert(spec.containers.begin(), std::move(media));
    spec.containers.insert(spec.containers.begin(), std::move(tags));
    spec.paks.insert(spec.paks.begin(), std::move(audio));
    return spec;
}

}  // namespace brundax::sample
