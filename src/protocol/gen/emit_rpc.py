"""Client stubs, implementation interfaces and served tables."""


def headers(f):
    return []


def source_headers(f):
    return []


def header_protocol(p):
    return []


def source_protocol(p):
    return []
