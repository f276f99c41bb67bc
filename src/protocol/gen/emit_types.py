"""C++ for named types, enumerations, records and unions."""

from descparse import Enum, Named, Record, Union

# The package namespace, qualified; set by protogen for the package it generates.
NS = "::oxbeam1::"


def set_package(name):
    global NS
    NS = "::%s::" % name

PRIM_CPP = {
    "bool": "bool",
    "int": "int32_t",
    "uint": "uint32_t",
    "int64": "int64_t",
    "uint64": "uint64_t",
    "float64": "double",
    "string": "std::string",
    "bytes": "base::Bytes",
}

REDACTED = "[REDACTED]"  # as the RPC layer's traces show secrets


def cpp(t):
    if t.kind == "prim":
        return PRIM_CPP[t.name]
    if t.kind == "fixed":
        return "std::array<uint8_t, %d>" % t.size
    if t.kind == "list":
        return "base::List<%s>" % cpp(t.args[0])
    if t.kind == "map":
        return "base::Map<%s, %s>" % (cpp(t.args[0]), cpp(t.args[1]))
    if t.kind == "optional":
        return "std::optional<%s>" % cpp(t.args[0])
    return NS + t.name


def underlying(t):
    while t.kind == "ref" and isinstance(t.decl, Named) and not t.decl.custom:
        t = t.decl.type
    return t


def is_scalar(t):
    """Passed by value and zero-initialised with {}."""
    u = underlying(t)
    if u.kind == "ref" and isinstance(u.decl, Named) and u.decl.scalar:
        return True
    if u.kind == "prim":
        return u.name not in ("string", "bytes")
    if u.kind == "fixed":
        return True
    return u.kind == "ref" and isinstance(u.decl, Enum)


def param(t):
    u = underlying(t)
    if is_scalar(t) and u.kind != "fixed":
        return cpp(t)
    return "const %s&" % cpp(t)


def member_decl(f):
    init = "{}" if is_scalar(f.type) else ""
    return "  %s %s%s;" % (cpp(f.type), f.member, init)


def record_fields(d):
    return d.fields() if isinstance(d, Union) else d.fields


# ---- header -------------------------------------------------------------------


def header_named(d):
    if d.custom:
        return []
    return ["using %s = %s;" % (d.name, cpp(d.type)), ""]


def header_enum(d):
    out = ["enum class %s : int32_t {" % d.name]
    for n, v in d.values:
        out.append("  %s = %d," % (n, v))
    out += [
        "};",
        "const std::map<std::string, %s, std::less<>>& %sMap();" % (d.name, d.name),
        "const std::map<%s, std::string>& %sRevMap();" % (d.name, d.name),
        "std::string String(%s v);" % d.name,
        "void FormatValue(std::string& out, %s v, const base::FormatSpec& spec);" % d.name,
        "",
    ]
    return out


def header_record(pkg, d, codec):
    out = ["struct %s {" % d.name]
    for f in record_fields(d):
        out.append(member_decl(f))
    if isinstance(d, Union):
        out.append("")
        out.append("  // The discriminator; an error when its case's field is empty.")
        out.append("  base::Result<%s%s> %s() const;" % (NS, d.disc_type.name, d.disc_accessor))
        for c in d.cases:
            if c.key is not None:
                out.append("  %s %s() const;" % (cpp(c.type), c.accessor))
    # Qualified: a member may bear the record's own name, which then hides it.
    q = NS + d.name
    out.append("")
    out.append("  friend bool operator==(const %s&, const %s&) = default;" % (q, q))
    if d.name in pkg.map_key_records:
        out.append("  friend auto operator<=>(const %s&, const %s&) = default;" % (q, q))
    out += codec.record_members(d)
    out.append("};")
    out.append("%s DeepCopy(const %s& v);" % (d.name, d.name))
    out.append("void FormatValue(std::string& out, const %s& v, const base::FormatSpec& spec);" % d.name)
    out.append("")
    return out


def header_decl(pkg, d, codec):
    if isinstance(d, Named):
        return header_named(d)
    if isinstance(d, Enum):
        return header_enum(d)
    return header_record(pkg, d, codec)


# ---- source -------------------------------------------------------------------


def source_enum(d):
    n = len(d.values)
    names = ", ".join('"%s"' % name for name, _ in d.values)
    values = ", ".join(str(v) for _, v in d.values)
    out = [
        "namespace {",
        "constexpr std::array<std::string_view, %d> k%sNames = {%s};" % (n, d.name, names),
        "constexpr std::array<int32_t, %d> k%sValues = {%s};" % (n, d.name, values),
        "}  // namespace",
        "",
    ]
    for suffix, table, maker in (("Map", "std::map<std::string, %s, std::less<>>", "NameToValue"),
                                 ("RevMap", "std::map<%s, std::string>", "ValueToName")):
        t = table % d.name
        out += [
            "const %s& %s%s() {" % (t, d.name, suffix),
            "  static const auto* table =",
            "      new %s(internal::%s<%s>(k%sNames, k%sValues));" % (t, maker, d.name, d.name, d.name),
            "  return *table;",
            "}",
            "",
        ]
    if "customstring" not in d.marks:
        out += [
            "std::string String(%s v) { return internal::NameOf(%sRevMap(), v); }" % (d.name, d.name),
            "",
        ]
    out += [
        "void FormatValue(std::string& out, %s v, const base::FormatSpec& spec) {" % d.name,
        "  if (spec.verb == 'v' || spec.verb == 's' || spec.verb == 'q') {",
        "    base::AppendValue(out, String(v), spec);",
        "  } else {",
        "    base::AppendValue(out, static_cast<int32_t>(v), spec);",
        "  }",
        "}",
        "",
    ]
    return out


def source_union(d):
    disc = NS + d.disc_type.name
    out = ["base::Result<%s> %s::%s() const {" % (disc, d.name, d.disc_accessor)]
    out.append("  switch (%s) {" % d.disc_member)
    for c in d.cases:
        if c.key is None:
            continue
        out.append("    case %s::%s:" % (disc, c.value))
        out.append("      if (!%s) {" % c.member)
        out.append('        return {%s{}, base::NewError("unexpected nil value for %s")};' % (disc, c.member))
        out.append("      }")
        out.append("      break;")
    out.append("    default:")
    out.append("      break;")
    out.append("  }")
    out.append("  return %s;" % d.disc_member)
    out.append("}")
    out.append("")
    for c in d.cases:
        if c.key is None:
            continue
        out.append("%s %s::%s() const {" % (cpp(c.type), d.name, c.accessor))
        out.append("  if (%s != %s::%s) base::Fatal(\"wrong case accessed\");" % (d.disc_member, disc, c.value))
        out.append("  if (!%s) return {};" % c.member)
        out.append("  return *%s;" % c.member)
        out.append("}")
        out.append("")
    return out


def source_deep_copy(d):
    out = ["%s DeepCopy(const %s& v) {" % (d.name, d.name), "  %s out;" % d.name]
    for f in record_fields(d):
        out.append("  out.%s = DeepCopy(v.%s);" % (f.member, f.member))
    out += ["  return out;", "}", ""]
    return out


def source_format(d):
    fields = record_fields(d)
    out = ["void FormatValue(std::string& out, const %s& v, const base::FormatSpec& spec) {" % d.name]
    if not fields:
        out += ['  base::AppendValue(out, std::string_view("{}"), spec);', "}", ""]
        return out
    out.append('  std::string body = "{";')
    for i, f in enumerate(fields):
        sep = " " if i else ""
        if f.secret:
            out.append('  body += "%s%s:%s";' % (sep, f.member, REDACTED))
        else:
            out.append('  body += "%s%s:";' % (sep, f.member))
            out.append("  base::AppendValue(body, v.%s, base::FormatSpec{});" % f.member)
    out += ['  body += "}";', "  base::AppendValue(out, body, spec);", "}", ""]
    return out


def source_decl(d):
    if isinstance(d, Enum):
        return source_enum(d)
    if isinstance(d, (Record, Union)):
        out = []
        if isinstance(d, Union):
            out += source_union(d)
        return out + source_deep_copy(d) + source_format(d)
    return []
