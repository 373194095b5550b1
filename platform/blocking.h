// Marks for code that waits on something outside the process: a database round trip, a
// lock held across one. A thread pool that lets only as many of its threads run as there
// are cores (the HTTP server's) sees the mark and lets another of its threads go on
// meanwhile, so that a waiting thread never holds the others up.
//
// Thread-safety: each thread has its own listener and nesting count; a scope on a thread
// without a listener costs a thread-local read and does nothing else.
#pragma once

namespace velmora {

class BlockingScope {
 public:
  // What a pool's thread is told when its outermost scope begins and ends.
  class Listener {
   public:
    virtual void Enter() = 0;
    virtual void Leave() = 0;

   protected:
    ~Listener() = default;
  };

  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

  // The calling thread's listener (nullptr: none). REQUIRES: no scope open on the thread.
  static void SetThreadListener(Listener* listener);
};

}  // namespace velmora
