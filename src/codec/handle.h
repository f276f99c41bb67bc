// Handles: a handle names one wire format and carries its options and its
// table of extension types. Its user makes it with every option off, sets the
// options it wants, registers its extension types, and from then on shares it
// among any number of encoders and decoders, which read it without locks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/type_name.h"
#include "codec/ext.h"
#include "codec/options.h"
#include "codec/traits.h"
#include "codec/type_ops.h"

namespace codec {

class EncDriver;
class DecDriver;

// One registered extension type: its identity, its tag (MessagePack carries the
// low 8 bits) and its converter, which may be absent.
struct extTypeTagFn {
  const TypeOps* rtid = nullptr;
  uint64_t tag = 0;
  std::shared_ptr<const Ext> ext;
};

class BasicHandle : public EncodeOptions, public DecodeOptions {
 public:
  // Registers T under `tag` with the converter, or replaces its registration.
  // Pointers, optionals, the any value, the built-in scalars and texts, byte
  // lists and the unnamed standard containers are refused.
  template <typename T>
  base::Error SetExt(uint64_t tag, std::shared_ptr<const Ext> ext) {
    if constexpr (!traits::Registrable<T>) {
      return base::NewError("codec.Handle.AddExt: Takes named type, especially not a pointer or interface: " +
                            base::TypeName<T>());
    } else {
      return setExt(OpsOf<T>(), tag, std::move(ext));
    }
  }
  // Registers T with a converter over two functions; with either absent, T is
  // registered without a converter and every use of it fails.
  template <typename T>
  base::Error AddExt(uint8_t tag, typename addExtWrapper<T>::EncodeFn encode,
                     typename addExtWrapper<T>::DecodeFn decode) {
    if (!encode || !decode) return SetExt<T>(tag, nullptr);
    return SetExt<T>(tag, std::make_shared<addExtWrapper<T>>(std::move(encode), std::move(decode)));
  }

  // The entry for a type, or null.
  const extTypeTagFn* getExt(const TypeOps* rtid) const;
  // The first entry, in registration order, with the tag, or null.
  const extTypeTagFn* getExtForTag(uint64_t tag) const;
  bool has_exts() const { return !exts_.empty(); }

 private:
  base::Error setExt(const TypeOps* rtid, uint64_t tag, std::shared_ptr<const Ext> ext);

  std::vector<extTypeTagFn> exts_;
};

class Encoder;
class Decoder;

class Handle {
 public:
  virtual ~Handle() = default;
  virtual const BasicHandle& getBasicHandle() const = 0;
  // True for MessagePack, false for JSON.
  virtual bool isBinary() const = 0;
  virtual std::unique_ptr<EncDriver> newEncDriver(Encoder& encoder) const = 0;
  virtual std::unique_ptr<DecDriver> newDecDriver(Decoder& decoder) const = 0;
};

class MsgpackHandle final : public Handle, public BasicHandle {
 public:
  // str values read into any-value targets become text rather than bytes.
  bool RawToString = false;
  // The newer forms: str8, the bin family for byte lists, the ext family.
  bool WriteExt = false;

  template <typename T>
  base::Error SetBytesExt(uint64_t tag, std::shared_ptr<const BytesExt> ext) {
    return SetExt<T>(tag, std::make_shared<setExtWrapper>(std::move(ext), nullptr));
  }

  const BasicHandle& getBasicHandle() const override { return *this; }
  bool isBinary() const override { return true; }
  std::unique_ptr<EncDriver> newEncDriver(Encoder& encoder) const override;
  std::unique_ptr<DecDriver> newDecDriver(Decoder& decoder) const override;
};

class JsonHandle final : public Handle, public BasicHandle {
 public:
  // When set, byte lists go through this converter instead of base64 text.
  std::shared_ptr<const InterfaceExt> RawBytesExt;
  // 0: compact; n > 0: n spaces per level; n < 0: -n tabs per level.
  int8_t Indent = 0;
  // 'A': every integer as a quoted string; 'L': only those beyond 2^53.
  uint8_t IntegerAsString = 0;

  template <typename T>
  base::Error SetInterfaceExt(uint64_t tag, std::shared_ptr<const InterfaceExt> ext) {
    return SetExt<T>(tag, std::make_shared<setExtWrapper>(nullptr, std::move(ext)));
  }

  const BasicHandle& getBasicHandle() const override { return *this; }
  bool isBinary() const override { return false; }
  std::unique_ptr<EncDriver> newEncDriver(Encoder& encoder) const override;
  std::unique_ptr<DecDriver> newDecDriver(Decoder& decoder) const override;
};

}  // namespace codec
