// Shared objects under several threads that start together: a reference
// storm, codec infos made and queried concurrently, a collection changed by
// one thread while the others read it. Each scenario is handed an iterator
// of a bound module, gives back everything it took, the iterator too, and
// answers what it found; whether everything came back after the unload is
// the caller's to check.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devhost/dev_host.h"
#include "interfaces/icodec_iterator.h"

namespace scenarios {

struct ThreadWork {
  int threads = 8;
  std::uint64_t seed = 0;  // orders each thread's work, so that a failing order can be run again
  int rounds = 10;         // of the codec infos made concurrently
  // The tests' further reads and checks: a QueryInterface that gives no
  // object counts in the storm, each codec info made concurrently is named
  // and its record the catalogue's flavor, the readers of a collection find
  // each its own id too.
  bool thorough = false;
  // Told by every thread as its work goes on (every round, every 200
  // changes or 500 reads, every 2000 references), so that a time limit on
  // steps judges the module, not how many processors it shares; called from
  // several threads at once; may be empty.
  std::function<void()> progress;
};

struct ThreadFindings {
  std::vector<std::string> problems;
  // False when the objects to share could not be had (the problems say
  // which): nothing was run.
  bool ran = true;
};

// Every thread 20,000 times AddRef, QueryInterface and Release on the
// iterator and its first codec info: the counts exact, nothing destroyed
// until the last Release.
ThreadFindings ReferenceStorm(devhost::DevHost& host, brisa::ICodecIterator* iterator, const ThreadWork& work);

// Every thread makes, queries and releases the codec infos of every third
// position, each round in an order of its own: each the codec info of its
// position, with the record one thread read there.
ThreadFindings ConcurrentCodecInfos(brisa::ICodecIterator* iterator, const ThreadWork& work);

// One thread adds, inserts and removes 2000 times in the first codec info's
// collection while the others read it: every item found is there and right,
// and every reference given back.
ThreadFindings CollectionUnderChange(brisa::ICodecIterator* iterator, const ThreadWork& work);

}  // namespace scenarios
