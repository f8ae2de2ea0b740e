// Matchers and match results as the library itself holds them.
#pragma once

#include <jox/qebMatcher.h>

#include "pal/os/palOwners.h"

namespace qebMatcher {

inline qebResult_t close(mssMatcher* matcher) { return qebMatcherClose(matcher, nullptr); }

using Matcher = pal::Handle<mssMatcher*, close>;
using MatchResults = pal::Handle<qebMatchResults_t*, qebMatchResultsDestroyHandle>;

}  // namespace qebMatcher
