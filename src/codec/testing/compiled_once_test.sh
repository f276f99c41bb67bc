#!/bin/sh
# compiled_once_test.sh CXX SRC_ROOT: a source that encodes and decodes a
# record declared with TARN_CODEC_EXTERN calls the record's codec and defines
# none of it.
set -eu
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$1" -std=c++20 -I"$2" -c "$2/codec/testing/compiled_once.cpp" -o "$out/user.o"
nm -C "$out/user.o" >"$out/symbols"
for called in 'codec::internal::EncodeValue<compiled_once::Entry>' 'codec::internal::DecodeSlot<compiled_once::Entry>'; do
  if ! grep -qF " U void $called(" "$out/symbols"; then
    echo "not called from elsewhere: $called"
    exit 1
  fi
done
if grep -E ' [TtWw] .*codec::(internal::)?[A-Za-z]+<([^<>]*, )?compiled_once::Entry[,>]' "$out/symbols"; then
  echo "the record's codec was compiled in its user (above)"
  exit 1
fi
echo "the record's codec is only called"
