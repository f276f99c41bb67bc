/*
 * Posts a signature, its UID and the signing key's ID without a session, through the context's API
 * engine, and copies the reply's session fields into the result.
 */
#include "libob/apiengine/post_auth.h"

#include "libob/api/api.h"

namespace libob {

base::Result<PostAuthProofRes> PostAuthProof(GlobalContext& g, const oxbeam1::UID& uid, const std::string& sig,
                                             const oxbeam1::KID& signing_kid) {
  std::shared_ptr<API> api = g.GetAPI();
  if (api == nullptr) return base::NewError("the API engine is not configured");
  APIArg arg;
  arg.Endpoint = "sig/post_auth";
  arg.SessionType = APISessionType::NONE;
  arg.Args = HTTPArgs{{"uid", S(uid.String())}, {"sig", S(sig)}, {"signing_kid", S(signing_kid.String())}};
  TARN_ASSIGN_OR_RETURN(APIRes res, api->Post(arg));

  const jsonw::Wrapper& body = res.Body;
  PostAuthProofRes out;
  base::Error err;
  for (auto [key, field] : {std::pair{"session", &out.SessionID}, std::pair{"auth_id", &out.AuthID},
                            std::pair{"csrf_token", &out.CSRFToken}, std::pair{"uid", &out.UIDHex},
                            std::pair{"username", &out.Username}}) {
    // A missing or null field is skipped and keeps its default, so success doesn't promise that
    // every field is filled. The reads share err, which is tested once after the last field.
    if (jsonw::Wrapper w = body.AtKey(key); !w.IsNil()) w.GetStringVoid(field, &err);
  }
  if (jsonw::Wrapper w = body.AtKey("passphrase_generation"); !w.IsNil()) w.GetIntVoid(&out.PPGen, &err);
  if (err) return err;
  return out;
}

}  // namespace libob
