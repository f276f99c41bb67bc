// TrackDiff: what one comparison of an observed proof or key with a track
// statement found. The kinds are small immutable values, shared once made;
// the fields their display text does not use are kept for the callers.
#pragma once

#include <memory>
#include <string>

#include "libob/text/markup.h"
#include "libob/track/track_id_component.h"
#include "protocol/oxbeam1/enums.h"
#include "protocol/oxbeam1/kid.h"

namespace libob {

class TrackDiff {
 public:
  virtual ~TrackDiff() = default;
  // The difference invalidates the follow.
  virtual bool BreaksTracking() const = 0;
  virtual oxbeam1::TrackDiffType GetTrackDiffType() const = 0;
  // The observation counts as what was tracked.
  virtual bool IsSameAsTracked() const = 0;
  virtual Markup ToDisplayMarkup() const = 0;
  virtual std::string ToDisplayString() const = 0;
};

using TrackDiffPtr = std::shared_ptr<const TrackDiff>;

// The common part of the kinds: a fixed type and answers, and the markup of
// the display text.
class TrackDiffKind : public TrackDiff {
 public:
  TrackDiffKind(oxbeam1::TrackDiffType type, bool breaks, bool same) : type_(type), breaks_(breaks), same_(same) {}
  bool BreaksTracking() const final { return breaks_; }
  oxbeam1::TrackDiffType GetTrackDiffType() const final { return type_; }
  bool IsSameAsTracked() const final { return same_; }
  Markup ToDisplayMarkup() const final { return NewMarkup(ToDisplayString()); }

 private:
  oxbeam1::TrackDiffType type_;
  bool breaks_;
  bool same_;
};

class TrackDiffNone final : public TrackDiffKind {
 public:
  TrackDiffNone() : TrackDiffKind(oxbeam1::TrackDiffType::NONE, false, true) {}
  std::string ToDisplayString() const override { return "tracked"; }
};

// Matched only a temporary follow.
class TrackDiffNoneViaTemporary final : public TrackDiffKind {
 public:
  TrackDiffNoneViaTemporary() : TrackDiffKind(oxbeam1::TrackDiffType::NONE_VIA_TEMPORARY, false, true) {}
  std::string ToDisplayString() const override { return "snoozed"; }
};

class TrackDiffNew final : public TrackDiffKind {
 public:
  TrackDiffNew() : TrackDiffKind(oxbeam1::TrackDiffType::NEW, false, false) {}
  std::string ToDisplayString() const override { return "new"; }
};

class TrackDiffClash final : public TrackDiffKind {
 public:
  TrackDiffClash(std::string observed, std::string expected)
      : TrackDiffKind(oxbeam1::TrackDiffType::CLASH, true, false),
        observed(std::move(observed)),
        expected(std::move(expected)) {}
  std::string ToDisplayString() const override { return "CHANGED from \"" + expected + "\""; }

  const std::string observed;
  const std::string expected;
};

class TrackDiffRevoked final : public TrackDiffKind {
 public:
  explicit TrackDiffRevoked(TrackIDComponentPtr idc)
      : TrackDiffKind(oxbeam1::TrackDiffType::REVOKED, true, false), idc(std::move(idc)) {}
  std::string ToDisplayString() const override { return "Deleted proof: " + idc->ToIDString(); }

  const TrackIDComponentPtr idc;
};

// A revoked proof whose warning the user snoozed: reported as unchanged.
class TrackDiffSnoozedRevoked final : public TrackDiffKind {
 public:
  explicit TrackDiffSnoozedRevoked(TrackIDComponentPtr idc)
      : TrackDiffKind(oxbeam1::TrackDiffType::NONE_VIA_TEMPORARY, false, true), idc(std::move(idc)) {}
  std::string ToDisplayString() const override { return "Deleted proof: " + idc->ToIDString() + " (snoozed)"; }

  const TrackIDComponentPtr idc;
};

class TrackDiffRemoteFail final : public TrackDiffKind {
 public:
  explicit TrackDiffRemoteFail(oxbeam1::ProofState observed)
      : TrackDiffKind(oxbeam1::TrackDiffType::REMOTE_FAIL, true, false), observed(observed) {}
  std::string ToDisplayString() const override { return "remote failed"; }

  const oxbeam1::ProofState observed;
};

class TrackDiffRemoteWorking final : public TrackDiffKind {
 public:
  explicit TrackDiffRemoteWorking(oxbeam1::ProofState tracked)
      : TrackDiffKind(oxbeam1::TrackDiffType::REMOTE_WORKING, false, false), tracked(tracked) {}
  std::string ToDisplayString() const override { return "working"; }

  const oxbeam1::ProofState tracked;
};

class TrackDiffRemoteChanged final : public TrackDiffKind {
 public:
  TrackDiffRemoteChanged(oxbeam1::ProofState tracked, oxbeam1::ProofState observed)
      : TrackDiffKind(oxbeam1::TrackDiffType::REMOTE_CHANGED, false, false), tracked(tracked), observed(observed) {}
  std::string ToDisplayString() const override { return "changed"; }

  const oxbeam1::ProofState tracked;
  const oxbeam1::ProofState observed;
};

class TrackDiffUpgraded final : public TrackDiffKind {
 public:
  TrackDiffUpgraded(std::string prev, std::string curr)
      : TrackDiffKind(oxbeam1::TrackDiffType::UPGRADED, false, false), prev_(std::move(prev)), curr_(std::move(curr)) {}
  std::string ToDisplayString() const override { return "Upgraded from " + prev_ + " to " + curr_; }
  const std::string& GetPrev() const { return prev_; }
  const std::string& GetCurr() const { return curr_; }

 private:
  std::string prev_;
  std::string curr_;
};

class TrackDiffNewEldest final : public TrackDiffKind {
 public:
  TrackDiffNewEldest(oxbeam1::KID tracked, oxbeam1::KID observed)
      : TrackDiffKind(oxbeam1::TrackDiffType::NEW_ELDEST, true, false),
        tracked(std::move(tracked)),
        observed(std::move(observed)) {}
  std::string ToDisplayString() const override;

  const oxbeam1::KID tracked;
  const oxbeam1::KID observed;
};

}  // namespace libob
