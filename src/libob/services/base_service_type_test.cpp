/*
 * Runs the three text checks on made-up posts. A base::Error is true when it holds an error, so
 * EXPECT_FALSE means that the proof was found.
 */
#include "libob/services/base_service_type.h"

#include <gtest/gtest.h>

#include "libob/errors/general_errors.h"
#include "libob/errors/sig_errors.h"

namespace libob {
namespace {

oxbeam1::SigID TestSigID() { return *oxbeam1::SigIDFromString(std::string(64, 'a'), false); }

TEST(ProofTextTest, Short) {
  oxbeam1::SigID id = TestSigID();
  std::string medium = id.ToMediumID(), short_id = id.ToShortID();
  EXPECT_FALSE(BaseCheckProofTextShort("proof: " + medium + " ok", id, true));
  EXPECT_FALSE(BaseCheckProofTextShort("proof " + short_id, id, false));
  // The 50 characters come first and are long enough to count as an ID, so the right ID behind
  // them is never reached.
  base::Error wrong = BaseCheckProofTextShort(std::string(50, 'b') + " " + medium, id, true);
  EXPECT_TRUE(base::isType<WrongSigError>(wrong));
  EXPECT_EQ(wrong.Message(), "Found wrong signature: " + std::string(50, 'b'));
  base::Error none = BaseCheckProofTextShort("short words only", id, true);
  EXPECT_TRUE(base::isType<NotFoundError>(none));
  EXPECT_EQ(none.Message(), "Couldn't find signature ID " + medium + " in text");
}

TEST(ProofTextTest, Full) {
  oxbeam1::SigID id = TestSigID();
  // 100 characters, above the 80 from which a block in the text counts.
  std::string block(100, 'Q');
  std::string sig = "BEGIN MESSAGE.\n\n" + block + "\n";
  EXPECT_FALSE(BaseCheckProofTextFull("my proof\n" + block + "\nthe end.\n", id, sig));
  // The right block comes first, yet the 90 characters after it are a second full block and turn
  // the result into an error.
  base::Error wrong = BaseCheckProofTextFull(block + "\n\n" + std::string(90, 'R') + "\n", id, sig);
  EXPECT_EQ(wrong.Message(), "Found wrong signature: " + std::string(90, 'R'));
  // The message names the signature's base-64 block, not its ID.
  EXPECT_EQ(BaseCheckProofTextFull("nothing\n", id, sig).Message(),
            "Couldn't find signature ID " + block + " in text");
  base::Error bad = BaseCheckProofTextFull(block, id, "no block here");
  EXPECT_TRUE(base::isType<BadSigError>(bad));
  EXPECT_EQ(bad.Message(), "Generated sig was invalid");
}

TEST(ProofTextTest, URL) {
  oxbeam1::SigID id = TestSigID();
  std::string medium = id.ToMediumID();
  EXPECT_FALSE(BaseCheckProofForURL("see https://x.test/p/" + medium + " here", id));
  // The first address has the right ending but the wrong scheme, and the second has nothing after
  // its scheme, so neither is a candidate.
  EXPECT_EQ(BaseCheckProofForURL("see http://x.test/p/" + medium + " and https:// alone", id).Message(),
            "Didn't find a URL with suffix '" + medium + "'");
}

}  // namespace
}  // namespace libob
