// FakeComponent: a tracked identity component whose answers the test sets.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "libob/track/track_id_component.h"

namespace libob::testing {

// Answers are fixed at construction and there are no setters, so a test that needs another state
// builds another component. The lastWriterWins flag drives two answers at once, LastWriterWins and
// the form of ToIDString.
class FakeComponent : public TrackIDComponent {
 public:
  // A social proof "name@service" goes by its service; others by their ID.
  FakeComponent(std::string service, std::string name, bool lastWriterWins,
                oxbeam1::ProofState state = oxbeam1::ProofState::OK,
                oxbeam1::ProofType type = oxbeam1::ProofType::TWITTER)
      : service_(std::move(service)), name_(std::move(name)), lww_(lastWriterWins), state_(state), type_(type) {}

  oxbeam1::ProofState GetProofState() const override { return state_; }
  oxbeam1::ProofType GetProofType() const override { return type_; }
  bool LastWriterWins() const override { return lww_; }
  std::string ToIDString() const override { return lww_ ? name_ + "@" + service_ : service_ + "://" + name_; }
  std::pair<std::string, std::string> ToKeyValuePair() const override { return {service_, name_}; }

 private:
  std::string service_;
  std::string name_;
  bool lww_;
  oxbeam1::ProofState state_;
  oxbeam1::ProofType type_;
};

// The proof type stays at the constructor's default, TWITTER, whatever service is named.
inline std::shared_ptr<FakeComponent> Social(std::string service, std::string name,
                                             oxbeam1::ProofState state = oxbeam1::ProofState::OK) {
  return std::make_shared<FakeComponent>(std::move(service), std::move(name), true, state);
}
// The protocol takes the service's place and the host the name's. The type is the constructor's
// last parameter, so the state has to be passed along to reach it.
inline std::shared_ptr<FakeComponent> Web(std::string protocol, std::string host,
                                          oxbeam1::ProofState state = oxbeam1::ProofState::OK) {
  return std::make_shared<FakeComponent>(std::move(protocol), std::move(host), false, state,
                                         oxbeam1::ProofType::GENERIC_WEB_SITE);
}

}  // namespace libob::testing
