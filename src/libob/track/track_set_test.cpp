#include "libob/track/track_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libob/track/testing/fake_component.h"

namespace libob {
namespace {

using testing::Social;
using testing::Web;

std::vector<std::string> IDs(const std::vector<TrackIDComponentPtr>& components) {
  std::vector<std::string> out;
  for (const auto& c : components) out.push_back(c->ToIDString());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TrackSetTest, MembershipGoesByServiceForLastWriterWinsAndByIDOtherwise) {
  TrackSet set;
  set.Add(Social("twitter", "alice"));
  set.Add(Web("https", "example.com"));

  // Same service, another name: a member by service, though its ID is absent.
  EXPECT_TRUE(set.HasMember(*Social("twitter", "bob")));
  EXPECT_EQ(set.ids().count("bob@twitter"), 0u);
  // Not last-writer-wins: the ID string decides, the shared key does not.
  EXPECT_FALSE(set.HasMember(*Web("https", "other.org")));
  EXPECT_TRUE(set.HasMember(*Web("https", "example.com")));
  EXPECT_FALSE(set.HasMember(*Social("github", "alice")));
}

TEST(TrackSetTest, AddReplacesAComponentWithTheSameID) {
  TrackSet set;
  set.Add(Social("twitter", "alice", oxbeam1::ProofState::TEMP_FAILURE));
  set.Add(Social("twitter", "alice", oxbeam1::ProofState::OK));
  ASSERT_EQ(set.ids().size(), 1u);
  EXPECT_EQ(set.GetProofState("alice@twitter"), oxbeam1::ProofState::OK);
  EXPECT_EQ(set.GetProofState("nobody@twitter"), oxbeam1::ProofState::NONE);
}

TEST(TrackSetTest, SubtractAndLenEq) {
  TrackSet a;
  a.Add(Social("twitter", "alice"));
  a.Add(Web("https", "example.com"));
  a.Add(Web("dns", "example.org"));
  TrackSet b;
  b.Add(Social("twitter", "renamed"));
  b.Add(Web("https", "example.com"));
  b.Add(Social("reddit", "x"));

  EXPECT_TRUE(a.Subtract(a).empty());
  EXPECT_EQ(IDs(a.Subtract(TrackSet())), (std::vector<std::string>{"alice@twitter", "dns://example.org",
                                                                   "https://example.com"}));
  EXPECT_EQ(IDs(a.Subtract(b)), (std::vector<std::string>{"dns://example.org"}));
  EXPECT_EQ(IDs(b.Subtract(a)), (std::vector<std::string>{"x@reddit"}));
  // Equal sizes, different components.
  EXPECT_TRUE(a.LenEq(b));
  EXPECT_FALSE(a.LenEq(TrackSet()));
}

TEST(TrackSetTest, CopiesShareTheirMaps) {
  TrackSet a;
  TrackSet copy = a;
  a.Add(Social("twitter", "alice"));
  EXPECT_TRUE(copy.HasMember(*Social("twitter", "alice")));
}

}  // namespace
}  // namespace libob
