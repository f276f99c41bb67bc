"""The generator's checks: descriptions that cannot be generated are reported
with their file and line, never turned into code that fails to compile."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import descmodel  # noqa: E402
import emit_rpc  # noqa: E402
from descparse import DescError  # noqa: E402


class Descriptions(unittest.TestCase):
    def load(self, *texts):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for i, text in enumerate(texts):
                path = os.path.join(tmp, "f%d.desc" % i)
                with open(path, "w") as fh:
                    fh.write(text)
                paths.append(path)
            return descmodel.load("pkg", paths)

    def fails(self, message, *texts):
        with self.assertRaises(DescError) as cm:
            self.load(*texts)
        self.assertIn(message, str(cm.exception))
        return str(cm.exception)

    def test_a_complete_description_loads(self):
        pkg = self.load(
            "enum K\n  A 0\n  B 1\n"
            "record R\n  x int X\n  y optional<list<map<string,K>>> Y !secret\n"
            "union U kind:K\n  A a R\n  B -\n"
            "protocol p oxbeam.1.p !client !served\n"
            "  call m r:R q:int=Quantity -> list<R>\n  notify n@NArg s:string!secret\n")
        p = pkg.decls["p"]
        self.assertEqual([m.arg.name for m in p.methods], ["MArg", "NArg"])
        self.assertEqual([f.member for f in p.methods[0].arg.fields], ["R", "Quantity"])
        self.assertTrue(p.methods[1].arg.fields[0].secret)
        self.assertEqual(pkg.decls["U"].cases[0].member, "A__")

    def test_secret_results_are_registered_with_the_secret_fields(self):
        pkg = self.load(
            "protocol p oxbeam.1.p !client\n"
            "  call key id:bytes -> bytes!secret\n  call open -> bytes\n  call sign k:string!secret\n",
            "protocol q oxbeam.1.q !served\n  call unbox -> R!secret\n"
            "record R\n  x int X\n")
        source = emit_rpc.package_source(pkg)
        self.assertIn('rpc::RegisterSecretFields({"k"});', source)
        self.assertIn('rpc::RegisterSecretResults({"oxbeam.1.p.key", "oxbeam.1.q.unbox"});', source)

    def test_foreign_scalars_unsigned_fields_and_lists_of_itself(self):
        pkg = self.load("named D int !custom !scalar\n"
                        "record R\n  d D D\n  n uint N\n  more list<R> More\n")
        self.assertTrue(pkg.decls["D"].scalar)
        self.assertEqual([d.name for d in pkg.files[0].ordered], ["D", "R"])

    def test_errors_name_file_and_line(self):
        text = self.fails("unknown type Missing", "record R\n  x int X\n  y Missing Y\n")
        self.assertIn("f0.desc:3", text)

    def test_errors(self):
        cases = [
            ("already declared", ["record R\n", "enum R\n  A 0\n"]),
            ("wire key 'x' twice", ["record R\n  x int X\n  x int Y\n"]),
            ("member X twice", ["record R\n  x int X\n  y int X\n"]),
            ("repeats", ["enum E\n  A 0\n  B 0\n"]),
            ("does not fit 32 bits", ["enum E\n  A 4294967296\n"]),
            ("must be an enumeration", ["record R\nunion U k:R\n"]),
            ("is not a value of E", ["enum E\n  A 0\nunion U k:E\n  B b int\n"]),
            ("records contain each other", ["record A\n  b B B\nrecord B\n  a list<A> A\n"]),
            ("records contain each other", ["record A\n  a optional<A> A\n"]),
            ("!scalar is for !custom types", ["named D int !scalar\n"]),
            ("refer to each other", ["record A\n  b B B\n", "record B\n  a optional<A> A\n"]),
            ("cannot be a map key", ["record R\n  m map<list<int>,int> M\n"]),
            ("MArg is already declared", ["protocol p oxbeam.1.p !client\n  call m\n  call m\n"]),
            ("neither !client", ["protocol p oxbeam.1.p\n  call m\n"]),
            ("unknown mark !shiny", ["record R\n  x int X !shiny\n"]),
            ("start with a capital", ["record R\n  x int x\n"]),
            ("indented by exactly two spaces", ["record R\n    x int X\n"]),
            ("outside a declaration", ["  x int X\n"]),
            ("bad type", ["record R\n  x lst<int> X\n"]),
            ("key:type", ["protocol p oxbeam.1.p !client\n  call m nokey\n"]),
            ("PingArg is already declared", ["protocol p oxbeam.1.p !client\n  call ping\n",
                                             "protocol q oxbeam.1.q !client\n  call ping\n"]),
        ]
        for message, texts in cases:
            with self.subTest(message):
                self.fails(message, *texts)


if __name__ == "__main__":
    unittest.main()
