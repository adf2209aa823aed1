#!/usr/bin/python3
"""Reads a .brundax archive with tools independent of the program (Python's
zipfile and PyNaCl) and prints what it finds as one JSON object:

  members:   [{name, method, mode, date_time, zip64, size}] in archive order
  testzip:   None when every member's CRC checks out
  signature: when signature.json is present, whether the signature verifies
             over marker + statement, whether it verifies over the statement
             alone, the decoded statement text, and whether every digest in
             its files map equals the SHA-256 of that member.

Usage: check_package.py ARCHIVE
"""
import base64
import hashlib
import json
import struct
import sys
import zipfile

# The 25 bytes a verifier puts in front of the statement, spelled out here rather
# than taken from the program, so that the marker published packages carry
# cannot change unnoticed.
MARKER = b"brundax-mod-statement-v1\x00"
assert len(MARKER) == 25


def has_zip64(extra: bytes) -> bool:
    i = 0
    while i + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, i)
        if tag == 0x0001:
            return True
        i += 4 + size
    return False


def main() -> None:
    path = sys.argv[1]
    out = {"members": [], "signature": None}
    with zipfile.ZipFile(path) as z:
        out["testzip"] = z.testzip()
        for info in z.infolist():
            out["members"].append({
                "name": info.filename,
                "method": info.compress_type,
                "mode": (info.external_attr >> 16) & 0o7777,
                "type": (info.external_attr >> 16) >> 12,
                "system": info.create_system,
                "date_time": list(info.date_time),
                "zip64": has_zip64(info.extra),
                "size": info.file_size,
            })
        if "signature.json" in z.namelist():
            from nacl.exceptions import BadSignatureError
            from nacl.signing import VerifyKey

            raw = z.read("signature.json")
            env = json.loads(raw)
            statement = base64.b64decode(env["payload"], validate=True)
            key = VerifyKey(base64.b64decode(env["public_key"], validate=True))
            sig = base64.b64decode(env["signature"], validate=True)

            def verifies(message: bytes) -> bool:
                try:
                    key.verify(message, sig)
                    return True
                except BadSignatureError:
                    return False

            stmt = json.loads(statement)
            digests_ok = all(
                hashlib.sha256(z.read(name)).hexdigest() == digest for name, digest in stmt["files"].items()
            )
            members = [n for n in z.namelist() if n != "signature.json"]
            out["signature"] = {
                "envelope": raw.decode("utf-8"),
                "statement": statement.decode("utf-8"),
                "with_marker": verifies(MARKER + statement),
                "statement_alone": verifies(statement),
                "digests_ok": digests_ok,
                "files_cover_members": sorted(stmt["files"].keys()) == sorted(members),
                "fingerprint_ok": stmt["key_fingerprint"]
                == hashlib.sha256(base64.b64decode(env["public_key"])).hexdigest(),
            }
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
