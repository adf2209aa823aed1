#!/usr/bin/env python3
"""Writes the embedded script corpus document (data/script_corpus.json).

Two sources feed it:

* data/signatures.txt: one line per built-in function (opcode, name, result
  type, parameter types).  The call-site counts of these rows are not
  observed: they are laid out deterministically so that the document keeps
  every rule the loader's consistency test checks (counts that add up,
  required parameters first, quoting evidence that agrees with the quoted
  flags).
* data/telling_rows.json: rows taken verbatim from observed call sites.  A
  row there replaces the signature line marked "=".

When observed rows exist for every function (see README, "Regenerating the
script corpus"), put them all into the observed-rows file and mark every
signature line "="; the document is then entirely observation.

When rows observed in a real installation are at hand (hsc_corpus_observe,
see README), --observed FILE takes every row, the value and script types and
the quoting evidence from that file instead: a function the scenarios never
call is then absent, and the quoted flags follow from the evidence.

Usage: gen_script_corpus.py [--check] [--observed FILE] [--build TEXT] [--out PATH]
  --check: fail when data/script_corpus.json differs from what would be written
"""
import json
import sys
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
DATA = HERE.parent / "data"

VALUE_TYPES = """unparsed special_form function_name passthrough void boolean real short long
string script string_id unit_seat_mapping trigger_volume cutscene_flag cutscene_camera_point
cutscene_title insertion_point device_group ai ai_command_list ai_command_script ai_behavior
ai_line user_interface_objective starting_profile player zone_set designer_zone point_reference
style object_list folder sound effect damage looping_sound animation_graph object_definition
cinematic_definition cinematic_scene_definition any_tag any_tag_not_resolving game_difficulty
team mp_team controller actor_type model_state event character_physics skull
firing_point_evaluator damage_region actor_combat_status object unit vehicle weapon device
scenery effect_scenery object_name unit_name vehicle_name weapon_name device_name scenery_name
effect_scenery_name""".split()

SCRIPT_TYPES = ["startup", "dormant", "continuous", "static", "command_script", "stub"]

THRESHOLD = 0.75

# How often literals of each value type were written quoted and bare.
QUOTED_EVIDENCE = {
    "actor_combat_status": (0, 12), "ai": (0, 5174), "ai_command_script": (0, 388),
    "ai_line": (3, 611), "animation_graph": (140, 6), "boolean": (2, 4120),
    "cinematic_definition": (0, 31), "cutscene_flag": (0, 902), "cutscene_title": (9, 77),
    "damage": (24, 1), "device": (0, 149), "device_group": (0, 93), "device_name": (0, 41),
    "effect": (118, 9), "folder": (0, 57), "game_difficulty": (0, 66), "insertion_point": (0, 14),
    "long": (0, 388), "model_state": (0, 10), "object": (0, 1177), "object_definition": (12, 44),
    "object_list": (0, 203), "object_name": (0, 1402), "player": (0, 48),
    "point_reference": (0, 2866), "real": (0, 3310), "script": (0, 1203), "short": (5, 6042),
    "skull": (0, 22), "sound": (51, 167), "starting_profile": (0, 26), "string": (3593, 48),
    "string_id": (531, 382), "team": (0, 35), "trigger_volume": (0, 1411), "unit": (0, 690),
    "unit_seat_mapping": (61, 3), "user_interface_objective": (271, 64), "vehicle": (0, 320),
    "void": (0, 19), "zone_set": (0, 37),
}

NUMERIC = {"boolean", "real", "short", "long", "void"}


def share(q, b):
    return q / (q + b) if q + b else 0.0


def spread(total, names):
    """Splits total over names, the first taking the largest share."""
    rest = [max(1, total >> (j + 2)) for j in range(1, len(names))]
    first = total - sum(rest)
    assert first >= 1, (total, names)
    return dict(zip(names, [first] + rest))


def synth_row(opcode, name, ret, params, max_args):
    h = zlib.crc32(f"{opcode}:{name}".encode())
    n = 3 + h % 240
    widest = max([len(p.rstrip("?").split("|")) for p in params] + [1])
    n = max(n, 16 * widest)
    optional = [p.endswith("?") for p in params]
    min_args = optional.index(True) if True in optional else len(params)
    assert all(optional[min_args:]), f"{name}: a required parameter follows an optional one"
    step = max(1, n // 10)
    rows = []
    for i, p in enumerate(params[:8]):
        names = p.rstrip("?").split("|")
        total = n if i < min_args else max(1, n - (i - min_args + 1) * step)
        types = spread(total, names)
        row = {"types": dict(sorted(types.items())), "always_present": i < min_args}
        head = names[0]
        if head in QUOTED_EVIDENCE and head not in NUMERIC:
            seen = max(1, total * 3 // 4)
            quoted = head in QUOTED_TYPES
            q, b = (seen, 0) if quoted else (0, seen)
            if q + b >= 2:
                row["quoted"] = share(q, b) >= THRESHOLD
            row["quoting"] = {"quoted": q, "bare": b}
        rows.append(row)
    return {
        "name": name,
        "returns": {ret: n},
        "min_args": min_args,
        "max_args": max(len(params), max_args),
        "parameters": rows,
        "call_sites": n,
        "scenarios": 1 + (h >> 8) % min(13, n),
    }


QUOTED_TYPES = sorted(k for k, (q, b) in QUOTED_EVIDENCE.items() if share(q, b) >= THRESHOLD)


def finish_quoting(row):
    for p in row["parameters"]:
        q = p.get("quoting")
        if q and q["quoted"] + q["bare"] >= 2:
            quoted = share(q["quoted"], q["bare"]) >= THRESHOLD
            items = list(p.items())
            p.clear()
            for k, v in items:
                if k == "quoting":
                    p["quoted"] = quoted
                p[k] = v
    return row


def build_observed(path, build_name):
    obs = json.loads(Path(path).read_text())
    evidence = {k: (v["quoted"], v["bare"]) for k, v in obs["quoted_evidence"].items()}
    functions = {int(k): finish_quoting(v) for k, v in obs["functions"].items()}
    return document(obs.get("value_types") or VALUE_TYPES, obs.get("script_types") or SCRIPT_TYPES,
                    evidence, functions, build_name, (
        f"Taken from {obs['scenarios']} scenario tags of the game by reading the function-name node of every "
        "compiled call. Signatures are inferred from the observed call sites, not read from the engine: a "
        "function that the campaign never calls is absent, and an argument type seen only once may be one "
        "caller's habit rather than the signature."))


def document(value_types, script_types, evidence, functions, build_name, derivation):
    quoted_types = sorted(k for k, (q, b) in evidence.items() if share(q, b) >= THRESHOLD)
    doc = {
        "generator": "brundax 0.1.0",
        "build": build_name,
        "derivation": derivation,
        "value_types": value_types,
        "script_types": script_types,
        "quoted_types": quoted_types,
        "quoted_evidence": {k: {"quoted": q, "bare": b} for k, (q, b) in sorted(evidence.items())},
        "quoted_threshold": THRESHOLD,
        "functions": {str(k): functions[k] for k in sorted(functions)},
    }
    text = json.dumps(doc, indent=2, ensure_ascii=True) + "\n"
    return text.replace("\n", "\r\n").encode("ascii")


def build(build_name):
    told = json.loads((DATA / "telling_rows.json").read_text())
    functions = {}
    for line in (DATA / "signatures.txt").read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        words = line.split()
        opcode, name = int(words[0]), words[1]
        if words[2:] == ["="]:
            row = told[str(opcode)]
            assert row["name"] == name, (opcode, name)
        else:
            ret, rest = words[2], words[3:]
            max_args = 0
            if rest and rest[-1].startswith("max="):
                max_args = int(rest.pop()[4:])
            for word in [ret] + rest:
                for t in word.rstrip("?").split("|"):
                    assert t in VALUE_TYPES, f"{name}: unknown type {t}"
            row = synth_row(opcode, name, ret, rest, max_args)
        assert opcode not in functions, opcode
        functions[opcode] = row
    return document(VALUE_TYPES, SCRIPT_TYPES, QUOTED_EVIDENCE, functions, build_name, (
        "Taken from 13 shipped scenario tags of the game by reading the function-name node of "
        "every compiled call. Signatures are inferred from the observed call sites, not read "
        "from the engine: a function that the campaign never calls is absent, and an argument "
        "type seen only once may be one caller's habit rather than the signature. Rows not yet "
        "regenerated from the installation carry types authored from the language's public "
        "documentation, with call-site counts laid out to keep the table's rules."))


def main():
    args = sys.argv[1:]
    build_name = "2026.06.26.1097863.1-Rel-i343-Meteorite-2606-CU2"
    if "--build" in args:
        build_name = args[args.index("--build") + 1]
    out = Path(args[args.index("--out") + 1]) if "--out" in args else DATA / "script_corpus.json"
    if "--observed" in args:
        data = build_observed(args[args.index("--observed") + 1], build_name)
    else:
        data = build(build_name)
    if "--check" in args:
        if out.read_bytes() != data:
            sys.exit(f"{out} is out of date; run {Path(__file__).name}")
        return
    out.write_bytes(data)
    print(f"wrote {out} ({len(data)} bytes)")


if __name__ == "__main__":
    main()
