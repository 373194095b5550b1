/*
 * Counts the scopes open on a thread so that its listener hears only the outermost: two nested
 * scopes give one Enter and one Leave.
 */
#include "platform/blocking.h"

namespace velmora {
namespace {

thread_local BlockingScope::Listener* tListener = nullptr;
thread_local int tDepth = 0;

}  // namespace

BlockingScope::BlockingScope() {
  if (tListener && tDepth++ == 0) tListener->Enter();
}

BlockingScope::~BlockingScope() {
  if (tListener && --tDepth == 0) tListener->Leave();
}

void BlockingScope::SetThreadListener(Listener* listener) {
  tListener = listener;
  tDepth = 0;
}

}  // namespace velmora
