"""The codec declaration of each record (wire keys, members, options)."""

HEADERS = []


def record_members(d):
    return []


def source_decl(d):
    return []
