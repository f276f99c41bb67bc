/*
 * Frees nested containers with a work list instead of recursion, and names kinds for type errors.
 * The destructor opens only containers that no other Value shares, since the other holders still
 * need the contents.
 */
#include "jsonw/value.h"

namespace jsonw {

Value::~Value() {
  if (!OwnsLastContainer()) return;
  // Nested containers are taken out and freed one at a time, each emptied of
  // its own nested containers first, instead of recursing through them.
  std::vector<Value> pending;
  MoveNestedInto(pending);
  while (!pending.empty()) {
    Value next = std::move(pending.back());
    pending.pop_back();
    // After this `next` holds no nested container, so its own destructor at the end of the round
    // goes no deeper.
    if (next.OwnsLastContainer()) next.MoveNestedInto(pending);
  }
}

bool Value::OwnsLastContainer() const {
  // The null test matters: a moved-from Value still has the pointer alternative, but an empty one.
  if (auto* a = std::get_if<std::shared_ptr<Array>>(&v_)) return *a && a->use_count() == 1;
  if (auto* o = std::get_if<std::shared_ptr<Object>>(&v_)) return *o && o->use_count() == 1;
  return false;
}

void Value::MoveNestedInto(std::vector<Value>& out) {
  auto take = [&out](Value& v) {
    if (v.array() != nullptr || v.object() != nullptr) out.push_back(std::move(v));
  };
  if (Array* a = array()) {
    for (Value& v : *a) take(v);
  } else if (Object* o = object()) {
    for (auto& [key, v] : *o) take(v);
  }
}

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
