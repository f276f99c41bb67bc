// A list of types, for tests that run one check over many record types.
#pragma once

namespace oxbeam1 {

template <typename... T>
struct TypeList {};

}  // namespace oxbeam1
