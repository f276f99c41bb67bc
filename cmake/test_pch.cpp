// The binary that makes the test sources' precompiled header; it runs no test.
