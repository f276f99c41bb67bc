// The preprocessor pieces that turn the rows of catalogue.inc into error
// types. A row names the type, its fields as (type, name) pairs in
// declaration order, and its message as the arguments of base::Format:
//
//   TARN_ERROR(NameExistsError, ((std::string, Name)), ("%s already exists", Name))
//
// gives a class with the public member `Name`, a constructor taking the
// fields in order, a default constructor, and Message(). TARN_ERROR_TEXT rows
// write Message() by hand; TARN_STATUS_ERROR rows are also ExportableErrors
// whose ToStatus() is written by hand.
#pragma once

#include <utility>

#define TARN_E_EXPAND(...) __VA_ARGS__
#define TARN_E_CAT(a, b) TARN_E_CAT_(a, b)
#define TARN_E_CAT_(a, b) a##b
#define TARN_E_NARGS(...) TARN_E_NARGS_(__VA_ARGS__ __VA_OPT__(, ) 4, 3, 2, 1, 0)
#define TARN_E_NARGS_(_1, _2, _3, _4, N, ...) N

// m applied to each pair, joined by what sep() gives.
#define TARN_E_MAP(m, sep, ...) TARN_E_CAT(TARN_E_MAP_, TARN_E_NARGS(__VA_ARGS__))(m, sep, __VA_ARGS__)
#define TARN_E_MAP_0(m, sep, ...)
#define TARN_E_MAP_1(m, sep, a) m a
#define TARN_E_MAP_2(m, sep, a, b) m a sep() m b
#define TARN_E_MAP_3(m, sep, a, b, c) m a sep() m b sep() m c
#define TARN_E_MAP_4(m, sep, a, b, c, d) m a sep() m b sep() m c sep() m d

#define TARN_E_NOTHING()
#define TARN_E_COMMA() ,
#define TARN_E_MEMBER(type, name) type name;
#define TARN_E_PARAM(type, name) type name
#define TARN_E_INIT(type, name) name(std::move(name))

// The constructors: none but the default for a type without fields.
#define TARN_E_CTORS(Type, ...) __VA_OPT__(TARN_E_CTORS_(Type, __VA_ARGS__))
#define TARN_E_CTORS_(Type, ...)                                       \
  Type() = default;                                                    \
  explicit Type(TARN_E_MAP(TARN_E_PARAM, TARN_E_COMMA, __VA_ARGS__))   \
      : TARN_E_MAP(TARN_E_INIT, TARN_E_COMMA, __VA_ARGS__) {}

#define TARN_E_CLASS(Type, Base, fields, extra)                    \
  class Type : public Base {                                       \
   public:                                                         \
    TARN_E_CTORS(Type, TARN_E_EXPAND fields)                       \
    std::string Message() const override;                          \
    extra                                                          \
    TARN_E_MAP(TARN_E_MEMBER, TARN_E_NOTHING, TARN_E_EXPAND fields) \
  };
