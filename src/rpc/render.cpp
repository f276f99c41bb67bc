/*
 * Renders values as JSON for logs, with registered secret fields blanked out. A value is encoded
 * to its wire form and decoded into a generic tree, which is then walked and turned into JSON. The
 * process-wide name sets are filled through the register functions and read under a shared lock,
 * so a name has an effect only on what is rendered after it was registered.
 */
#include "rpc/render.h"

#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/format.h"
#include "jsonw/codec.h"
#include "rpc/framing.h"

namespace rpc {
namespace {

struct SecretNames {
  std::shared_mutex mu;
  std::set<std::string, std::less<>> names;
  std::set<std::string, std::less<>> results;
};

// Allocated once on first use and never freed, so registration during static initialization works
// in any order, and logging during shutdown still finds the sets.
SecretNames& Secrets() {
  static SecretNames* secrets = new SecretNames;
  return *secrets;
}

// The JSON value of `v`, with the values of secret fields replaced.
base::Result<jsonw::Value> ToJson(const codec::Any& v, const std::set<std::string, std::less<>>& secrets) {
  using Kind = codec::Any::Kind;
  switch (v.kind()) {
    case Kind::kNil: return jsonw::Value();
    case Kind::kBool: return jsonw::Value(v.AsBool());
    case Kind::kInt: return jsonw::Value(v.AsInt());
    case Kind::kUint: return jsonw::Value(v.AsUint());
    case Kind::kFloat32: return jsonw::Value(static_cast<double>(v.AsFloat32()));
    case Kind::kFloat64: return jsonw::Value(v.AsFloat64());
    case Kind::kText: return jsonw::Value(v.Text());
    // Null bytes, arrays and maps become JSON null, which keeps them apart from empty ones.
    case Kind::kBytes: return v.BytesValue().is_null() ? jsonw::Value() : jsonw::Value(v.BytesValue());
    case Kind::kArray: {
      if (v.ArrayValue().is_null()) return jsonw::Value();
      jsonw::Value out = jsonw::Value::NewArray(0);
      for (const codec::Any& element : v.ArrayValue()) {
        TARN_ASSIGN_OR_RETURN(jsonw::Value json, ToJson(element, secrets));
        out.array()->push_back(std::move(json));
      }
      return out;
    }
    case Kind::kMap: {
      if (v.MapValue().is_null()) return jsonw::Value();
      jsonw::Value out = jsonw::Value::NewObject();
      for (const auto& [key, value] : v.MapValue()) {
        const bool text_key = key.kind() == Kind::kText;
        std::string name = text_key ? key.Text() : base::Format("%v", key);
        // The match is by exact key at any depth. The whole value is replaced without being
        // walked, so a map or array under a secret name shows nothing of its contents. Keys that
        // are not text are never matched.
        if (text_key && secrets.contains(name)) {
          (*out.object())[std::move(name)] = jsonw::Value(std::string(kRedacted));
          continue;
        }
        TARN_ASSIGN_OR_RETURN(jsonw::Value json, ToJson(value, secrets));
        (*out.object())[std::move(name)] = std::move(json);
      }
      return out;
    }
    case Kind::kExt: {
      jsonw::Value out = jsonw::Value::NewObject();
      (*out.object())["Tag"] = jsonw::Value(v.Ext().Tag);
      (*out.object())["Data"] = jsonw::Value(v.Ext().Data);
      return out;
    }
    case Kind::kTyped:
      // One such value anywhere in the tree makes the whole rendering fail, as errors are passed
      // up through each level.
      return base::NewError("json: unsupported value of type " + v.type()->name());
  }
  return jsonw::Value();
}

}  // namespace

void RegisterSecretFields(std::initializer_list<std::string_view> wire_names) {
  SecretNames& secrets = Secrets();
  std::unique_lock lock(secrets.mu);
  for (std::string_view name : wire_names) secrets.names.emplace(name);
}

void RegisterSecretResults(std::initializer_list<std::string_view> method_names) {
  SecretNames& secrets = Secrets();
  std::unique_lock lock(secrets.mu);
  for (std::string_view name : method_names) secrets.results.emplace(name);
}

// Only answers whether the name is registered. RenderForLog does not consult this set, so the
// caller has to withhold the result itself.
bool IsSecretResult(std::string_view method_name) {
  SecretNames& secrets = Secrets();
  std::shared_lock lock(secrets.mu);
  return secrets.results.contains(method_name);
}

base::Result<std::string> RenderForLog(codec::ValueRef value) {
  if (value.type == nullptr) return std::string("null");
  // Through the wire form, so that a record shows its wire names.
  base::Bytes encoded;
  codec::Encoder encoder(RpcHandle(), &encoded);
  TARN_RETURN_IF_ERROR(encoder.EncodeRef(value));
  codec::Any tree;
  codec::Decoder decoder(RpcHandle(), encoded.span());
  TARN_RETURN_IF_ERROR(decoder.Decode(&tree));
  SecretNames& secrets = Secrets();
  // Held for the whole walk, because ToJson reads the set by reference while another thread may be
  // registering names.
  std::shared_lock lock(secrets.mu);
  TARN_ASSIGN_OR_RETURN(jsonw::Value json, ToJson(tree, secrets.names));
  return jsonw::Encode(json);
}

}  // namespace rpc
