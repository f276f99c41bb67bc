"""Reads protocol description files (see FORMAT.md) into a checked model."""

import os
import re

PRIMITIVES = ("bool", "int", "uint", "int64", "uint64", "float64", "string", "bytes")

IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


class DescError(Exception):
    """A description that cannot be generated; the text names file and line."""


# ---- types ------------------------------------------------------------------


class Type:
    """A field or result type: kind is prim, fixed, list, map, optional or ref."""

    def __init__(self, kind, name=None, args=(), size=0):
        self.kind = kind
        self.name = name
        self.args = tuple(args)
        self.size = size
        self.decl = None  # set on refs by resolve()

    def refs(self):
        if self.kind == "ref":
            yield self
        for a in self.args:
            yield from a.refs()

    def __str__(self):
        if self.kind == "prim" or self.kind == "ref":
            return self.name
        if self.kind == "fixed":
            return "bytes[%d]" % self.size
        return "%s<%s>" % (self.kind, ",".join(str(a) for a in self.args))


def split_top(text, sep):
    """Splits at `sep` outside angle brackets."""
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        if ch == sep and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    parts.append(cur)
    return parts


def parse_type(text):
    text = text.strip()
    m = re.match(r"^bytes\[(\d+)\]$", text)
    if m:
        n = int(m.group(1))
        if n <= 0:
            raise ValueError("bytes[N] needs N > 0")
        return Type("fixed", size=n)
    m = re.match(r"^(list|map|optional)<(.*)>$", text)
    if m:
        kind, inner = m.group(1), m.group(2)
        args = [parse_type(a) for a in split_top(inner, ",")]
        want = 2 if kind == "map" else 1
        if len(args) != want:
            raise ValueError("%s takes %d type argument(s)" % (kind, want))
        if kind == "optional" and args[0].kind == "optional":
            raise ValueError("optional<optional<...>> is not a type")
        return Type(kind, args=args)
    if text in PRIMITIVES:
        return Type("prim", name=text)
    if IDENT.match(text):
        return Type("ref", name=text)
    raise ValueError("bad type %r" % text)


# ---- declarations -----------------------------------------------------------


class Decl:
    kind = ""

    def __init__(self, name, where):
        self.name = name
        self.where = where
        self.file = where[0]
        self.marks = set()


class Named(Decl):
    kind = "named"

    def __init__(self, name, where, type_):
        super().__init__(name, where)
        self.type = type_

    @property
    def custom(self):
        return "custom" in self.marks

    @property
    def scalar(self):
        return "scalar" in self.marks


class Enum(Decl):
    kind = "enum"

    def __init__(self, name, where):
        super().__init__(name, where)
        self.values = []  # (name, int)


class Field:
    def __init__(self, key, type_, member, marks, where):
        self.key = key
        self.type = type_
        self.member = member
        self.marks = marks
        self.where = where

    @property
    def secret(self):
        return "secret" in self.marks

    @property
    def optional(self):
        return self.type.kind == "optional"

    @property
    def omitempty(self):
        return self.optional or "omitempty" in self.marks


class Record(Decl):
    kind = "record"

    def __init__(self, name, where):
        super().__init__(name, where)
        self.fields = []
        self.implicit = False  # an argument record made from a method line


class Case:
    def __init__(self, value, key, type_, where):
        self.value = value  # enumerator name
        self.key = key  # wire key, None for a case without a value
        self.type = type_
        self.where = where

    @property
    def member(self):
        return self.key[0].upper() + self.key[1:] + "__"

    @property
    def accessor(self):
        return self.key[0].upper() + self.key[1:]


class Union(Decl):
    kind = "union"

    def __init__(self, name, where, disc_key, disc_type):
        super().__init__(name, where)
        self.disc_key = disc_key
        self.disc_type = disc_type
        self.cases = []

    @property
    def disc_member(self):
        return self.disc_key[0].upper() + self.disc_key[1:] + "__"

    @property
    def disc_accessor(self):
        return self.disc_key[0].upper() + self.disc_key[1:]

    def fields(self):
        """The union as the record that travels: discriminator, then case fields."""
        out = [Field(self.disc_key, self.disc_type, self.disc_member, set(), self.where)]
        for c in self.cases:
            if c.key is not None:
                out.append(Field(c.key, Type("optional", args=[c.type]), c.member, set(), c.where))
        return out


class Method:
    def __init__(self, kind, name, arg, result, result_secret, where):
        self.kind = kind  # call or notify
        self.name = name
        self.arg = arg  # Record
        self.result = result  # Type or None
        self.result_secret = result_secret
        self.where = where

    @property
    def op(self):
        return self.name[0].upper() + self.name[1:]


class Protocol(Decl):
    kind = "protocol"

    def __init__(self, name, where, wire):
        super().__init__(name, where)
        self.wire = wire
        self.methods = []

    @property
    def cname(self):
        return self.name[0].upper() + self.name[1:]


# ---- parsing ----------------------------------------------------------------


def tokens(line):
    """White-space separated tokens; spaces inside <...> stay in one token."""
    out, cur, depth = [], "", 0
    for i, ch in enumerate(line):
        if ch == "<":
            depth += 1
        elif ch == ">" and not (i > 0 and line[i - 1] == "-"):
            depth -= 1
        if ch.isspace() and depth == 0:
            if cur:
                out.append(cur)
            cur = ""
        else:
            cur += ch
    if cur:
        out.append(cur)
    return out


def take_marks(toks, allowed, where):
    """Strips trailing !marks from a token list; returns (rest, marks)."""
    marks = set()
    while toks and toks[-1].startswith("!"):
        m = toks.pop()[1:]
        if m not in allowed:
            raise DescError("%s:%d: unknown mark !%s" % (where[0], where[1], m))
        marks.add(m)
    return toks, marks


class FileDesc:
    def __init__(self, path):
        self.path = path
        self.stem = os.path.splitext(os.path.basename(path))[0]
        self.includes = []
        self.decls = []


def fail(where, msg, *args):
    raise DescError("%s:%d: %s" % (where[0], where[1], msg % args))


def parse_arg(text, where):
    """wirekey:type[=Name][!secret] in any order of the two suffixes."""
    if ":" not in text:
        fail(where, "argument %r needs the form key:type", text)
    key, rest = text.split(":", 1)
    marks = set()
    member = None
    while True:
        m = re.match(r"^(.*?)(!secret|=[A-Za-z_][A-Za-z0-9_]*)$", rest)
        if not m or "<" in m.group(2):
            break
        rest, suffix = m.group(1), m.group(2)
        if suffix == "!secret":
            marks.add("secret")
        else:
            member = suffix[1:]
    if not IDENT.match(key):
        fail(where, "bad argument key %r", key)
    try:
        t = parse_type(rest)
    except ValueError as e:
        fail(where, "%s", e)
    return Field(key, t, member or key[0].upper() + key[1:], marks, where)


def parse_method(f, proto, toks, where):
    kind = toks[0]
    if len(toks) < 2:
        fail(where, "%s needs a method name", kind)
    name = toks[1]
    rest = toks[2:]
    arg_name = None
    if "@" in name:
        name, arg_name = name.split("@", 1)
    elif rest and rest[0].startswith("@"):
        arg_name = rest.pop(0)[1:]
    if not IDENT.match(name) or (arg_name is not None and not IDENT.match(arg_name)):
        fail(where, "bad method name %r", toks[1])
    result, result_secret = None, False
    if "->" in rest:
        i = rest.index("->")
        res = rest[i + 1:]
        rest = rest[:i]
        if res and res[-1] == "!secret":
            res.pop()
            result_secret = True
        if len(res) == 1 and res[0].endswith("!secret"):
            res = [res[0][: -len("!secret")]]
            result_secret = True
        if len(res) != 1:
            fail(where, "-> takes one result type")
        try:
            result = parse_type(res[0])
        except ValueError as e:
            fail(where, "%s", e)
    arg = Record(arg_name or name[0].upper() + name[1:] + "Arg", where)
    arg.implicit = True
    for a in rest:
        arg.fields.append(parse_arg(a, where))
    f.decls.append(arg)
    proto.methods.append(Method(kind, name, arg, result, result_secret, where))


def parse_file(path):
    f = FileDesc(path)
    cur = None
    with open(path, encoding="utf-8") as fh:
        lines = fh.read().split("\n")
    for n, raw in enumerate(lines, 1):
        where = (path, n)
        line = raw.split("#", 1)[0].rstrip()
        if not line.strip():
            continue
        if "\t" in line:
            fail(where, "tabs are not allowed; indent members by two spaces")
        indented = line.startswith(" ")
        toks = tokens(line)
        if indented:
            if not line.startswith("  ") or line.startswith("   "):
                fail(where, "members are indented by exactly two spaces")
            if cur is None:
                fail(where, "a member line outside a declaration")
            parse_member(f, cur, toks, where)
            continue
        cur = parse_decl(f, toks, where)
    return f


def parse_decl(f, toks, where):
    head = toks[0]
    if head == "include":
        if len(toks) < 2:
            fail(where, "include names at least one header")
        f.includes.extend(toks[1:])
        return None
    if head == "named":
        toks, marks = take_marks(toks, {"custom", "scalar"}, where)
        if len(toks) != 3:
            fail(where, "named takes a name and a wire type")
        if "scalar" in marks and "custom" not in marks:
            fail(where, "!scalar is for !custom types")
        try:
            d = Named(toks[1], where, parse_type(toks[2]))
        except ValueError as e:
            fail(where, "%s", e)
        d.marks = marks
    elif head == "enum":
        toks, marks = take_marks(toks, {"customstring"}, where)
        if len(toks) != 2:
            fail(where, "enum takes a name")
        d = Enum(toks[1], where)
        d.marks = marks
    elif head == "record":
        if len(toks) != 2:
            fail(where, "record takes a name")
        d = Record(toks[1], where)
    elif head == "union":
        if len(toks) != 3 or ":" not in toks[2]:
            fail(where, "union takes a name and key:EnumType")
        key, et = toks[2].split(":", 1)
        d = Union(toks[1], where, key, Type("ref", name=et))
        if not IDENT.match(key):
            fail(where, "bad discriminator key %r", key)
    elif head == "protocol":
        toks, marks = take_marks(toks, {"client", "served", "interface"}, where)
        if len(toks) != 3:
            fail(where, "protocol takes a short name and a wire name")
        d = Protocol(toks[1], where, toks[2])
        d.marks = marks
        if not re.match(r"^[A-Za-z0-9_.]+$", d.wire):
            fail(where, "bad protocol wire name %r", d.wire)
    else:
        fail(where, "unknown declaration %r", head)
    if not IDENT.match(d.name):
        fail(where, "bad name %r", d.name)
    f.decls.append(d)
    return d


def parse_member(f, cur, toks, where):
    if isinstance(cur, Enum):
        if len(toks) != 2:
            fail(where, "an enum value is NAME number")
        try:
            v = int(toks[1], 0)
        except ValueError:
            fail(where, "bad enum value %r", toks[1])
        if not -(2**31) <= v < 2**31:
            fail(where, "enum value %d does not fit 32 bits", v)
        if not IDENT.match(toks[0]):
            fail(where, "bad enum value name %r", toks[0])
        cur.values.append((toks[0], v))
    elif isinstance(cur, Record):
        toks, marks = take_marks(toks, {"secret", "omitempty"}, where)
        if len(toks) != 3:
            fail(where, "a field is: wirekey type Member [!marks]")
        try:
            t = parse_type(toks[1])
        except ValueError as e:
            fail(where, "%s", e)
        if not IDENT.match(toks[2]) or not toks[2][0].isupper():
            fail(where, "in-memory name %r must start with a capital", toks[2])
        cur.fields.append(Field(toks[0], t, toks[2], marks, where))
    elif isinstance(cur, Union):
        if len(toks) == 2 and toks[1] == "-":
            cur.cases.append(Case(toks[0], None, None, where))
        elif len(toks) == 3:
            try:
                t = parse_type(toks[2])
            except ValueError as e:
                fail(where, "%s", e)
            if not IDENT.match(toks[1]):
                fail(where, "bad case key %r", toks[1])
            cur.cases.append(Case(toks[0], toks[1], t, where))
        else:
            fail(where, "a case is: VALUE key type, or VALUE -")
    elif isinstance(cur, Protocol):
        if toks[0] not in ("call", "notify"):
            fail(where, "a protocol member starts with call or notify")
        parse_method(f, cur, toks, where)
    else:
        fail(where, "%s takes no member lines", cur.kind)
