"""Decodes metadata records with an independent MessagePack reader and checks
their keys, in order, and their values, as the wire tables give them."""

import subprocess
import sys
import unittest

import msgpack

PRIVATE_ID = bytes.fromhex("0123456789abcdef0123456789abcd16")
SIG = {"k": bytes.fromhex("0120ab"), "s": b"\xee", "v": 2}
EMPTY_SIG = {"k": None, "s": None, "v": 0}
HALF_ID = b"\x01" + b"\xaa" * 32
SMALL_INFO = {"ClientHalf": {"e": b"\x01", "n": b"\x02", "v": 1}, "ServerHalfID": {"ID": None}}

WRITER_PART_V3 = [("BID", bytes(16)), ("DiskUsage", 5), ("ID", PRIVATE_ID), ("RefBytes", 6),
                  ("UnrefBytes", 7), ("WFlags", 0), ("data", b"\x0d"), ("lkg", 1), ("lmw", "u1"),
                  ("wkid", None)]
RECORD_V3 = [("Flags", 1), ("LastModifyingUser", "u2"), ("PrevRoot", None), ("Revision", 3),
             ("rkid", None), ("wmd", WRITER_PART_V3)]
RECORD_V2 = [("BID", bytes(16)), ("DiskUsage", 5), ("Flags", 1), ("ID", PRIVATE_ID),
             ("LastModifyingUser", "u2"), ("LastModifyingWriter", "u1"), ("PrevRoot", None),
             ("RefBytes", 6), ("Revision", 3), ("UnrefBytes", 7), ("WFlags", 0),
             ("WriterMetadataSigInfo", EMPTY_SIG), ("data", b"\x0d")]
SIGNED_RECORD_V2 = [(k, SIG if k == "WriterMetadataSigInfo" else v) for k, v in RECORD_V2]

# name -> [(key, value)] in wire order; a nested list is a nested map in order.
EXPECTED = {
    "TLFCryptKeyInfo": [("ClientHalf", {"e": b"\x01\x02", "n": b"\x03", "v": 1}),
                        ("ServerHalfID", {"ID": HALF_ID}), ("i", 2)],
    "TLFWriterKeyBundleV3": [("ePubKey", [b"\x22" * 32]), ("oldKeys", {"e": None, "n": None, "v": 0}),
                             ("pubKey", b"\x11" * 32),
                             ("wKeys", {"u1": {bytes.fromhex("0120ab"): SMALL_INFO}})],
    "TLFReaderKeyBundleV3": [("rKeys", {"u2": {bytes.fromhex("0120cd"): SMALL_INFO}})],
    "BareRootMetadataV3": RECORD_V3,
    "BareRootMetadataV2NoExtra": RECORD_V2,
    "BareRootMetadataV2": RECORD_V2 + [("x", {"uw": [{"service": "twitter", "user": "bob"}]})],
    "RootMetadataSignedV3": [("MD", RECORD_V3), ("SigInfo", SIG), ("WriterSigInfo", SIG)],
    "RootMetadataSignedV2": [("MD", SIGNED_RECORD_V2), ("SigInfo", SIG), ("WriterSigInfo", EMPTY_SIG)],
}


def plain(value):
    """Maps as dicts (keys kept in wire order by the pair lists)."""
    if isinstance(value, list) and value and all(isinstance(p, tuple) for p in value):
        return {k: plain(v) for k, v in value}
    if isinstance(value, list):
        return [plain(v) for v in value]
    return value


def expected_plain(value):
    if isinstance(value, list) and value and all(isinstance(p, tuple) for p in value):
        return {k: expected_plain(v) for k, v in value}
    return value


class MetadataWireTest(unittest.TestCase):
    def test_samples(self):
        out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
        seen = set()
        for line in out.splitlines():
            name, hex_bytes = line.split(" ")
            seen.add(name)
            decoded = msgpack.unpackb(bytes.fromhex(hex_bytes), raw=False, strict_map_key=False,
                                      object_pairs_hook=list)
            want = EXPECTED[name]
            self.assertEqual([k for k, _ in decoded], [k for k, _ in want], name)
            self.assertEqual(plain(decoded), expected_plain(want), name)
            # Nested records keep their key order too.
            for (key, value), (_, wanted) in zip(decoded, want):
                if isinstance(wanted, list) and wanted and isinstance(wanted[0], tuple):
                    self.assertEqual([k for k, _ in value], [k for k, _ in wanted], name + "." + key)
        self.assertEqual(seen, set(EXPECTED))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
