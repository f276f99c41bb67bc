// The errors of the RPC layer, with their exact texts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/format.h"

namespace rpc {

// The prefix is added when the text is read, so callers pass the bare reason: "bad length" becomes
// "packetizer error: bad length".
class PacketizerError : public base::ErrorBase {
 public:
  explicit PacketizerError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return "packetizer error: " + message_; }

 private:
  std::string message_;
};

// Differs from PacketizerError in its prefix and its type, so a dynamic_cast can tell the two
// apart.
class ReceiverError : public base::ErrorBase {
 public:
  explicit ReceiverError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return "receiver error: " + message_; }

 private:
  std::string message_;
};

// Keeps both names beside the text, so code can read them without parsing the message. The
// constructor takes the protocol first, though the text names the method first: ("arith", "sub")
// gives "method 'sub' not found in protocol 'arith'".
class MethodNotFoundError : public base::ErrorBase {
 public:
  MethodNotFoundError(std::string protocol, std::string method)
      : protocol_(std::move(protocol)), method_(std::move(method)) {}
  std::string Message() const override {
    return base::Format("method '%s' not found in protocol '%s'", method_, protocol_);
  }
  const std::string& protocol() const { return protocol_; }
  const std::string& method() const { return method_; }

 private:
  std::string protocol_;
  std::string method_;
};

class ProtocolNotFoundError : public base::ErrorBase {
 public:
  explicit ProtocolNotFoundError(std::string protocol) : protocol_(std::move(protocol)) {}
  std::string Message() const override { return "protocol not found: " + protocol_; }
  // Refers into this error, so a caller that outlives the error needs a copy.
  const std::string& protocol() const { return protocol_; }

 private:
  std::string protocol_;
};

// The name leads the text here, as in "arith: protocol already registered", and it can be read
// only through the text.
class AlreadyRegisteredError : public base::ErrorBase {
 public:
  explicit AlreadyRegisteredError(std::string protocol) : protocol_(std::move(protocol)) {}
  std::string Message() const override { return protocol_ + ": protocol already registered"; }

 private:
  std::string protocol_;
};

// What a served handler returns when the decoded argument has the wrong type.
class TypeError : public base::ErrorBase {
 public:
  // Takes the whole text and adds no prefix; NewTypeError fills in the two type names.
  explicit TypeError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

// "Invalid type for arguments. Expected: %T, actual: %T", from the two types' names.
base::Error NewTypeError(const std::string& expected_type, const std::string& actual_type);

// Holds the number itself, so seqno() gives 7 where the text ends in "sequence number 7".
class CallNotFoundError : public base::ErrorBase {
 public:
  explicit CallNotFoundError(int32_t seqno) : seqno_(seqno) {}
  std::string Message() const override {
    return base::Format("Call not found for sequence number %d", seqno_);
  }
  int32_t seqno() const { return seqno_; }

 private:
  int32_t seqno_;
};

// A message that did not decode, with what was known of it.
class RPCDecodeError : public base::ErrorBase {
 public:
  // Type and length are both integers, so swapping them would still compile and only show in the
  // text, which prints type, method, length and then the inner error.
  RPCDecodeError(base::Error inner, int32_t type, int length, std::string name)
      : inner_(std::move(inner)), type_(type), length_(length), name_(std::move(name)) {}
  std::string Message() const override {
    return base::Format("RPC error. type: %d, method: %s, length: %d, error: %v", type_, name_, length_,
                        inner_);
  }
  // Points at the member, so the result is valid only while this error lives.
  const base::Error* Cause() const override { return &inner_; }
  const base::Error& inner() const { return inner_; }

 private:
  base::Error inner_;
  int32_t type_;
  int length_;
  std::string name_;
};

// The inner error of an RPCDecodeError; any other error unchanged.
base::Error unboxRPCError(const base::Error& err);

}  // namespace rpc
