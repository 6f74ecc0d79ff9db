#pragma once
// Writes to files under one folder cut as on a disk with a few bytes left
// (the library velmo_cut_writes; see CutWrites.cpp).
#include <string>

namespace velmo::test {

// Files under `folder` may grow to `bytes` bytes from now on; an empty
// folder ends the cut.
void CutWritesUnder(const std::string& folder, long long bytes);
// The writes cut so far in this process.
long CutWrites();

}  // namespace velmo::test
