"""Decodes generated records with an independent MessagePack reader and checks
their keys, in order, and the family of each value."""

import subprocess
import sys
import unittest

import msgpack

BIN, STR, INT, NIL, MAP, ARR, BOOL = "bin", "str", "int", "nil", "map", "arr", "bool"


def family(value):
    if value is None:
        return NIL
    if isinstance(value, bool):
        return BOOL
    if isinstance(value, int):
        return INT
    if isinstance(value, str):
        return STR
    if isinstance(value, bytes):
        return BIN
    if isinstance(value, list):
        return MAP if value and all(isinstance(p, tuple) for p in value) else ARR
    raise AssertionError("unexpected value %r" % (value,))


# name -> [(key, family, value or None to skip)], in wire order.
EXPECTED = {
    "Status": [("code", INT, 0), ("desc", STR, ""), ("fields", NIL, None), ("name", STR, "")],
    "StatusWithFields": [("code", INT, 218), ("desc", STR, "d"), ("fields", ARR, None),
                         ("name", STR, "SCGeneric")],
    "PublicKey": [("KID", STR, "01"), ("PGPFingerprint", STR, ""), ("PGPIdentities", NIL, None),
                  ("cTime", INT, 5), ("deviceDescription", STR, ""), ("deviceID", STR, ""),
                  ("deviceType", STR, "desktop"), ("eTime", INT, 0), ("isEldest", BOOL, False),
                  ("isRevoked", BOOL, False), ("isSibkey", BOOL, False), ("parentID", STR, "")],
    "BlockReference": [("bid", MAP, None), ("chargedTo", STR, "w"),
                       ("nonce", BIN, bytes([1, 2, 3, 4, 5, 6, 7, 8]))],
    "KeyBundleResponse": [("ReaderBundle", MAP, None), ("WriterBundle", MAP, None)],
    "GetBlockRes": [("blockKey", STR, "key"), ("buf", BIN, b"")],
    "MetadataResponse": [("folderID", STR, "f"), ("mdBlocks", ARR, None)],
    "BlockPingResponse": [],
    "SampleHolderAbsent": [("Beta", BOOL, False), ("blobs", NIL, None), ("choice", MAP, None),
                           ("conv", NIL, None), ("fp", BIN, bytes(20)), ("ids", NIL, None),
                           ("keyed", NIL, None), ("kid", STR, ""), ("kinds", NIL, None),
                           ("nested", NIL, None), ("nonce", BIN, bytes(4)), ("secret", NIL, None),
                           ("status", MAP, None), ("zed", INT, 0)],
    "SampleHolderPresent": [("Beta", BOOL, False), ("alpha", STR, "a"), ("blobs", NIL, None),
                            ("choice", MAP, None), ("conv", NIL, None), ("flag", BOOL, False),
                            ("fp", BIN, bytes(20)), ("ids", NIL, None), ("keyed", NIL, None),
                            ("kid", STR, ""), ("kinds", NIL, None), ("nested", NIL, None),
                            ("nonce", BIN, bytes([1, 2, 3, 4])), ("secret", NIL, None),
                            ("status", MAP, None), ("zed", INT, 0)],
    "SampleUnion": [("kind", INT, 1), ("text", STR, "t")],
}

NESTED = {
    # The enum value outside the rows travels as its number.
    "BlockReference": ("bid", [("blockHash", STR, "h"), ("blockType", INT, 7), ("chargedTo", STR, "u")]),
    "KeyBundleResponse": ("ReaderBundle", [("bundle", BIN, b"\x09"), ("version", INT, 0)]),
}


def pairs(data):
    return msgpack.unpackb(data, raw=False, object_pairs_hook=list, strict_map_key=False)


class WireSamples(unittest.TestCase):
    samples = {}

    def check(self, name, got, want):
        if not want:
            self.assertEqual(got, [], name)  # an empty map
            return
        self.assertEqual([k for k, _ in got], [k for k, _, _ in want], name)
        for (key, value), (_, fam, expected) in zip(got, want):
            self.assertEqual(family(value), fam, "%s.%s" % (name, key))
            if expected is not None:
                self.assertEqual(value, expected, "%s.%s" % (name, key))

    def test_samples(self):
        self.assertEqual(sorted(self.samples), sorted(EXPECTED))
        for name, want in EXPECTED.items():
            with self.subTest(name):
                self.check(name, pairs(self.samples[name]), want)
        for name, (key, want) in NESTED.items():
            with self.subTest(name + "." + key):
                inner = dict(pairs(self.samples[name]))[key]
                self.check(name + "." + key, inner, want)


def main():
    out = subprocess.run([sys.argv.pop(1)], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        name, hexed = line.split(" ")
        WireSamples.samples[name] = bytes.fromhex(hexed)
    unittest.main()


if __name__ == "__main__":
    main()
