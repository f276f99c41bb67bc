/*
 * Stores a context's writer in its shortest form and prints contexts as text.
 */
#include "tarnblock/context.h"

namespace tarnblock {

void Context::SetWriter(const oxbeam1::UserOrTeamID& writer) {
  // Creator must be set beforehand, since the comparison uses its present value.
  Writer = writer == Creator ? oxbeam1::UserOrTeamID() : writer;
}

std::string Context::String() const {
  if (Creator.IsNil() && Writer.IsNil() && IsFirstRef() && BlockType == oxbeam1::BlockType{}) return "Context{}";
  std::string s = "Context{Creator: " + Creator.String();
  if (!Writer.IsNil()) s += ", Writer: " + Writer.String();
  if (!IsFirstRef()) s += ", RefNonce: " + RefNonce.String();
  if (BlockType != oxbeam1::BlockType{}) s += ", BlockType: MD";
  return s + "}";
}

}  // namespace tarnblock
