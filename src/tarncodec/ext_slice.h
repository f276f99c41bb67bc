// The extension adapter of a registered list type. Included at the end of
// codec.h, where Codec is complete.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "base/format.h"
#include "base/type_name.h"
#include "codec/codec.h"

namespace tarncodec::internal {

// "Couldn't encode data in %v" and its decoding twin; the codec's own error
// stays as the cause.
base::Error CouldNotEncode(codec::ValueRef value, const base::Error& cause);
base::Error CouldNotDecode(codec::TargetRef target, const base::Error& cause);

// What the adapters call a type that is no list.
template <typename T>
std::string KindName() {
  if constexpr (std::is_class_v<T>) {
    return "struct";
  } else {
    return base::TypeName<T>();
  }
}

// The adapters work on bytes only: the conversion form of extensions is not
// supported.
class BytesOnlyExt : public codec::Ext {
 public:
  base::Result<codec::Any> ConvertExt(codec::ValueRef) const override {
    return base::NewError("ConvertExt not supported");
  }
  base::Error UpdateExt(codec::TargetRef, const codec::Any&) const override {
    return base::NewError("UpdateExt not supported");
  }
};

template <typename L>
class ExtSlice final : public BytesOnlyExt {
 public:
  using Element = ElementOf<L>;

  ExtSlice(const Codec& main, Typer<Element> typer) : main_(main), typer_(std::move(typer)) {}

  // The list's elements, each as the value it holds, encoded by the main codec.
  base::Result<base::Bytes> WriteExt(codec::ValueRef value) const override {
    if constexpr (!codec::traits::ListLike<L>) {
      return base::NewError("Non-slice passed to extSlice.WriteExt " + KindName<L>());
    } else {
      const L& list = *static_cast<const L*>(value.value);
      codec::Any::Array elements = codec::Any::Array::Empty();
      elements.reserve(list.size());
      for (const Element& e : list) {
        if constexpr (std::is_same_v<Element, codec::Any>) {
          elements.push_back(e);
        } else {
          elements.push_back(codec::Any::Of(e));
        }
      }
      base::Result<base::Bytes> bytes = main_.Encode(elements);
      if (!bytes.ok()) return CouldNotEncode(value, bytes.error());
      return bytes;
    }
  }

  // Fills the list from the decoded elements; no elements leave it as it was.
  base::Error ReadExt(codec::TargetRef target, std::span<const uint8_t> data) const override {
    if constexpr (!codec::traits::ListLike<L>) {
      return base::NewError("Non-slice passed to extSlice.ReadExt " + KindName<L>());
    } else {
      codec::Any::Array elements;
      if (base::Error err = main_.Decode(data, &elements)) return CouldNotDecode(target, err);
      if (elements.empty()) return {};
      L list;
      list.resize(elements.size());
      for (size_t i = 0; i < elements.size(); ++i) {
        if (base::Error err = Store(elements[i], list[i])) return CouldNotDecode(target, err);
      }
      *static_cast<L*>(target.target) = std::move(list);
      return {};
    }
  }


 private:
  base::Error Store(const codec::Any& decoded, Element& out) const {
    if (typer_) {
      base::Result<Element> typed = typer_(decoded);
      if (!typed.ok()) return typed.error();
      out = std::move(typed).value();
      return {};
    }
    if constexpr (std::is_same_v<Element, codec::Any>) {
      out = decoded;
      return {};
    } else {
      const Element* typed = decoded.Get<Element>();
      if (typed == nullptr) return base::Errorf("element %v is no %s", decoded, base::TypeName<Element>());
      out = *typed;
      return {};
    }
  }

  const Codec& main_;
  Typer<Element> typer_;
};

}  // namespace tarncodec::internal
