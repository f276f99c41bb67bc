#include "jsonw/value.h"

namespace jsonw {

std::string_view Value::KindName() const {
  switch (kind()) {
    case Kind::kNull: return "invalid";
    case Kind::kBool: return "bool";
    case Kind::kNumberText:
    case Kind::kString: return "string";
    case Kind::kFloat: return "float64";
    case Kind::kInt: return "int64";
    case Kind::kUint: return "uint64";
    case Kind::kBytes:
    case Kind::kArray: return "slice";
    case Kind::kObject: return "map";
  }
  return "invalid";
}

}  // namespace jsonw
