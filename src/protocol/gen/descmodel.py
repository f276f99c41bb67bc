"""Joins the parsed files of one package, resolves names and checks the whole."""

from descparse import DescError, Enum, Named, Protocol, Record, Union, fail, parse_file


class Package:
    def __init__(self, name, files):
        self.name = name
        self.files = files  # FileDesc, in the order given
        self.decls = {}  # name -> Decl
        self.map_key_records = set()

    def types(self):
        for f in self.files:
            for d in f.decls:
                if not isinstance(d, Protocol):
                    yield d

    def records(self, test=False):
        """Every record and union of the package (or of its tests), in file then emission order."""
        for f in self.files:
            if f.test != test:
                continue
            for d in f.ordered:
                if isinstance(d, (Record, Union)):
                    yield d


def load(name, paths, test_paths=()):
    """`test_paths` are descriptions for tests: they see the package, not the other way."""
    pkg = Package(name, [parse_file(p) for p in paths] + [parse_file(p) for p in test_paths])
    for f in pkg.files:
        f.test = f.path in test_paths
    stems = {}
    for f in pkg.files:
        if f.stem in stems:
            raise DescError("%s: a second file with stem %r" % (f.path, f.stem))
        stems[f.stem] = f
        if f.stem in ("all_records", pkg.name) or f.stem.endswith("_rpc"):
            raise DescError("%s: the stem %r is taken by a generated file" % (f.path, f.stem))
    for f in pkg.files:
        for d in f.decls:
            if d.name in pkg.decls:
                other = pkg.decls[d.name]
                fail(d.where, "%s is already declared at %s:%d", d.name, *other.where)
            pkg.decls[d.name] = d
    for d in list(pkg.decls.values()):
        check(pkg, d)
    for f in pkg.files:
        order_file(pkg, f)
    check_file_cycles(pkg)
    by_path = {f.path: f for f in pkg.files}
    for f in pkg.files:
        for dep in f.deps:
            if by_path[dep].test and not f.test:
                raise DescError("%s: uses a test description, %s" % (f.path, dep))
    return pkg


def resolve(pkg, t, where):
    for r in t.refs():
        d = pkg.decls.get(r.name)
        if d is None or isinstance(d, Protocol):
            fail(where, "unknown type %s", r.name)
        r.decl = d
    if t.kind == "map":
        check_map_key(pkg, t.args[0], where)


def underlying(t):
    """The type with named aliases followed."""
    while t.kind == "ref" and isinstance(t.decl, Named) and not t.decl.custom:
        t = t.decl.type
    return t


def check_map_key(pkg, k, where):
    u = underlying(k)
    if u.kind == "prim" and u.name in ("string", "int", "int64", "uint64", "bool"):
        return
    if u.kind == "ref" and isinstance(u.decl, (Enum, Named)):
        return
    if u.kind == "ref" and isinstance(u.decl, Record):
        pkg.map_key_records.add(u.decl.name)
        return
    fail(where, "%s cannot be a map key", k)


def check_fields(pkg, owner, fields):
    keys, members = set(), set()
    for fl in fields:
        if fl.key in keys:
            fail(fl.where, "wire key %r twice in %s", fl.key, owner.name)
        if fl.member in members:
            fail(fl.where, "member %s twice in %s", fl.member, owner.name)
        keys.add(fl.key)
        members.add(fl.member)
        resolve(pkg, fl.type, fl.where)


def check(pkg, d):
    if isinstance(d, Named):
        resolve(pkg, d.type, d.where)
        if d.type.kind == "optional":
            fail(d.where, "a named type cannot be optional")
    elif isinstance(d, Enum):
        names, values = set(), set()
        for n, v in d.values:
            if n in names or v in values:
                fail(d.where, "enum %s repeats %s or %d", d.name, n, v)
            names.add(n)
            values.add(v)
    elif isinstance(d, Record):
        check_fields(pkg, d, d.fields)
    elif isinstance(d, Union):
        resolve(pkg, d.disc_type, d.where)
        e = d.disc_type.decl
        if not isinstance(e, Enum):
            fail(d.where, "the discriminator of %s must be an enumeration", d.name)
        names = {n for n, _ in e.values}
        seen = set()
        for c in d.cases:
            if c.value not in names:
                fail(c.where, "%s is not a value of %s", c.value, e.name)
            if c.value in seen:
                fail(c.where, "case %s twice", c.value)
            seen.add(c.value)
        check_fields(pkg, d, d.fields())
    elif isinstance(d, Protocol):
        seen = set()
        for m in d.methods:
            if m.name in seen:
                fail(m.where, "method %s twice", m.name)
            seen.add(m.name)
            if m.result is not None:
                resolve(pkg, m.result, m.where)
                if m.result.kind == "optional":
                    fail(m.where, "a result cannot be optional")
        if "client" not in d.marks and "served" not in d.marks and "interface" not in d.marks:
            fail(d.where, "protocol %s is neither !client, !served nor !interface", d.name)


def self_in_container(d, t):
    """A list of the record itself: legal, the element needs no completeness."""
    return t.kind == "list" and any(r.decl is d for r in t.refs())


def value_deps(d):
    """Declarations that d needs complete before it (by value or in a container);
    a record holding lists of itself does not depend on itself."""
    if isinstance(d, Named):
        types = [d.type]
    elif isinstance(d, Record):
        types = [f.type for f in d.fields]
    elif isinstance(d, Union):
        types = [f.type for f in d.fields()]
    else:
        types = []
    out = []
    for t in types:
        for r in t.refs():
            if r.decl is d and self_in_container(d, t):
                continue
            out.append(r.decl)
    return out


def order_file(pkg, f):
    """Dependency order inside the file, declaration order otherwise."""
    local = [d for d in f.decls if not isinstance(d, Protocol)]
    index = {d.name: i for i, d in enumerate(local)}
    state, out = {}, []

    def visit(d, chain):
        s = state.get(d.name)
        if s == "done":
            return
        if s == "active":
            cyc = chain[chain.index(d.name):] + [d.name]
            fail(d.where, "records contain each other: %s", " -> ".join(cyc))
        state[d.name] = "active"
        for dep in value_deps(d):
            if dep.name in index:
                visit(dep, chain + [d.name])
        state[d.name] = "done"
        out.append(d)

    for d in local:
        visit(d, [])
    f.ordered = out
    f.deps = set()
    for d in f.decls:
        refs = value_deps(d)
        if isinstance(d, Protocol):
            refs = [r.decl for m in d.methods if m.result for r in m.result.refs()]
        for dep in refs:
            if dep.file != f.path:
                f.deps.add(dep.file)


def check_file_cycles(pkg):
    by_path = {f.path: f for f in pkg.files}
    state = {}

    def visit(f, chain):
        s = state.get(f.path)
        if s == "done":
            return
        if s == "active":
            cyc = chain[chain.index(f.stem):] + [f.stem]
            raise DescError("%s: description files refer to each other: %s; move the shared "
                            "types into one file" % (f.path, " -> ".join(cyc)))
        state[f.path] = "active"
        for p in sorted(f.deps):
            visit(by_path[p], chain + [f.stem])
        state[f.path] = "done"

    for f in pkg.files:
        visit(f, [])
